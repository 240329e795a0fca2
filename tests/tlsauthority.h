/*
 * Makes a certificate authority and the server certificates it signs by running the openssl
 * command line, keeping keys, requests and certificates in one temporary folder that disappears
 * with the object. create() has to succeed before issue(), which signs with the ca.pem and ca.key
 * that create() leaves in the folder. Both pass their arguments to one private runner, and a step
 * that fails returns false with its reason kept for error().
 */
#pragma once
// Test helper: a certificate authority of its own and server certificates it signed, made with the
// openssl program in a temporary folder. Nothing here is trusted outside the test that made it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TlsAuthority {
public:
    // Creates the authority named name. False, with error() telling why, when openssl failed.
    bool create(const QString& name = QStringLiteral("Tessaly test authority"))
    {
        // QTemporaryDir reports a failed creation only through isValid(), so it is asked before
        // any path is built from it.
        if (!m_dir.isValid())
            return fail(QStringLiteral("no temporary folder"));
        // "-nodes" leaves the key without a passphrase, which openssl would otherwise stop to ask
        // for. CA:TRUE and keyCertSign are what let a verifier accept this certificate as an
        // issuer.
        return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                        QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                        QStringLiteral("-nodes"), QStringLiteral("-keyout"), path(QStringLiteral("ca.key")),
                        QStringLiteral("-out"), caFile(), QStringLiteral("-days"), QStringLiteral("2"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
                        QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                        QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    }

    // A server certificate for the names given as subjectAltName entries ("IP:127.0.0.1",
    // "DNS:localhost"), written as NAME.pem and NAME.key.
    bool issue(const QString& name, const QStringList& altNames)
    {
        const QString ext = path(name + QStringLiteral(".ext"));
        QFile extFile(ext);
        if (!extFile.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write %1").arg(ext));
        extFile.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" +
                      altNames.join(u',').toLatin1() + '\n');
        // Closing flushes the text to disk before openssl reads it.
        extFile.close();
        const QString cn = altNames.value(0).section(u':', 1);
        // The first call makes the key and the request, the second signs that request; && skips
        // the signing when there is no request.
        return openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                        QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                        QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyFile(name), QStringLiteral("-out"),
                        path(name + QStringLiteral(".csr")), QStringLiteral("-subj"), QStringLiteral("/CN=") + cn}) &&
               openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                        path(name + QStringLiteral(".csr")), QStringLiteral("-CA"), caFile(), QStringLiteral("-CAkey"),
                        path(QStringLiteral("ca.key")), QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                        certFile(name), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), ext});
    }

    QString caFile() const { return path(QStringLiteral("ca.pem")); }
    QString certFile(const QString& name) const { return path(name + QStringLiteral(".pem")); }
    QString keyFile(const QString& name) const { return path(name + QStringLiteral(".key")); }
    QString error() const { return m_error; }

private:
    QString path(const QString& name) const { return m_dir.path() + u'/' + name; }

    bool openssl(const QStringList& args)
    {
        QProcess p;
        // openssl explains its failures on standard error, so merging the channels brings that
        // text into readAll() below.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        // False also when the program could not be started. The exit code counts only after a
        // normal exit.
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return fail(QStringLiteral("openssl %1 failed: %2 %3")
                            .arg(args.join(u' '), p.errorString(), QString::fromLocal8Bit(p.readAll())));
        return true;
    }

    // Returns false so that a caller can record the reason and leave in one statement.
    bool fail(const QString& why)
    {
        m_error = why;
        return false;
    }

    QTemporaryDir m_dir;
    QString m_error;
};
