#include "store/favorites.h"

#include "store/answertext.h"
#include "store/errors.h"
#include "store/favoritesschema.h"
#include "store/numbers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

QString decimalText(double v)
{
    return QString::number(v, 'g', 15);
}

// Finishes the favourites statement however an operation ends (a row found, an error, the caller's
// exception): a statement left open keeps SQLite's read lock, and another program's write then
// waits for it and fails with "database is locked".
class StatementScope {
public:
    explicit StatementScope(QSqlQuery& query) : m_query(query) {}
    ~StatementScope() { m_query.finish(); }
    StatementScope(const StatementScope&) = delete;
    StatementScope& operator=(const StatementScope&) = delete;

private:
    QSqlQuery& m_query;
};

void execOrThrow(QSqlQuery& q)
{
    if (!q.exec())
        throw TessalyError(q.lastError().text());
}

void prepareOrThrow(QSqlQuery& q, const QString& sql)
{
    if (!q.prepare(sql))
        throw TessalyError(q.lastError().text());
}

} // namespace

Favorites::Favorites(const QString& databasePath, MessageFn showMessage) : m_showMessage(std::move(showMessage))
{
    m_connectionName = QStringLiteral("favourites-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (QFileInfo::exists(databasePath)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        db.setDatabaseName(databasePath);
        m_databaseOpen = db.open();
        m_query = std::make_unique<QSqlQuery>(db);
        if (!m_databaseOpen)
            m_databaseError = db.lastError().text();
        else
            addMissingColumns();
    } else {
        m_databaseError =
            QStringLiteral("The favourites database %1 does not exist.").arg(QDir::toNativeSeparators(databasePath));
    }
}

void Favorites::createDatabase(const QString& path)
{
    // Made under a name of its own and moved into place once the table is in: a run stopped half way
    // leaves no table-less database that would pass for the favourites.
    const QString temp = path + QStringLiteral(".new-") + QString::number(QCoreApplication::applicationPid());
    const QString connection = QStringLiteral("new-favourites-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString failure;
    QFile::remove(temp);
    {
        // Made empty for its owner alone (rw-------) before SQLite opens it: SQLite would make it
        // readable by everyone, and its journal takes the database's mode.
        QFile own(temp);
        if (!own.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
            failure = own.errorString();
    }
    if (failure.isEmpty()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(temp);
        if (!db.open()) {
            failure = db.lastError().text();
        } else {
            QSqlQuery create(db);
            if (!create.exec(QString::fromLatin1(kFavoritesTableSql)))
                failure = create.lastError().text();
            for (const auto& [name, type] : kFavoritesAddedColumns)
                if (failure.isEmpty() && !create.exec(QStringLiteral("ALTER TABLE info ADD COLUMN %1 %2")
                                                          .arg(QLatin1String(name), QLatin1String(type))))
                    failure = create.lastError().text();
            create.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    if (failure.isEmpty() && std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0)
        failure = QString::fromLocal8Bit(std::strerror(errno));
    if (!failure.isEmpty()) {
        QFile::remove(temp);
        throw TessalyError(QStringLiteral("Cannot create the favourites database %1: %2")
                               .arg(QDir::toNativeSeparators(path), failure));
    }
}

void Favorites::addMissingColumns()
{
    QSqlQuery q(QSqlDatabase::database(m_connectionName, false));
    if (!q.exec(QStringLiteral("PRAGMA table_info(info)")))
        return; // every operation says what is wrong with the file
    QSet<QString> columns;
    while (q.next())
        columns.insert(q.value(1).toString().toLower());
    q.finish();
    if (columns.isEmpty())
        return;
    bool all = true;
    for (const auto& [name, type] : kFavoritesAddedColumns) {
        if (columns.contains(QString::fromLatin1(name).toLower()))
            continue;
        // Nullable and at the end: the rows there have them empty, and a query naming the first
        // thirteen reads and writes as before.
        if (!q.exec(QStringLiteral("ALTER TABLE info ADD COLUMN %1 %2").arg(QLatin1String(name), QLatin1String(type))))
            all = false;
        q.finish();
    }
    m_hasAddedColumns = all;
}

Favorites::~Favorites()
{
    m_query.reset();
    if (QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase::database(m_connectionName, false).close();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

QSqlQuery& Favorites::query()
{
    if (!m_databaseOpen || !m_query)
        throw TessalyError(m_databaseError);
    m_query->finish();
    m_query->clear();
    return *m_query;
}

void Favorites::add(const Item& item)
{
    QSqlQuery& q = query();
    const StatementScope scope(q);
    prepareOrThrow(q, QStringLiteral("SELECT fid FROM info WHERE fid = ?"));
    q.addBindValue(item.id);
    execOrThrow(q);
    if (q.next()) {
        q.finish();
        m_storedIds.insert(item.id);
        if (m_showMessage)
            m_showMessage(QStringLiteral("提示"), QStringLiteral("该商品已在收藏夹中"));
        return;
    }
    q.finish();
    prepareOrThrow(q,
                   m_hasAddedColumns
                       ? QStringLiteral("INSERT INTO info (fid, fTitle, fNick, fClick, fShopClick, fPrice, fYongjin, "
                                        "fPicUrl, fFanxian, fXiaoCount, fCredit, fAddress, fVolume, fTmall, "
                                        "fPriceBefore, fCoupon, fCouponAmount) "
                                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                       : QStringLiteral("INSERT INTO info (fid, fTitle, fNick, fClick, fShopClick, fPrice, fYongjin, "
                                        "fPicUrl, fFanxian, fXiaoCount, fCredit, fAddress, fVolume) "
                                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(item.id);
    q.addBindValue(item.title);
    q.addBindValue(item.sellerNick);
    q.addBindValue(item.clickUrl);
    q.addBindValue(item.shopClickUrl);
    q.addBindValue(item.price);
    q.addBindValue(decimalText(item.commission));
    q.addBindValue(item.pictureUrl);
    q.addBindValue(decimalText(item.cashBack));
    q.addBindValue(item.salesCount);
    q.addBindValue(item.credit);
    q.addBindValue(item.location);
    q.addBindValue(item.volume);
    if (m_hasAddedColumns) {
        // What the row does not tell is stored as nothing rather than as an empty text.
        const auto textOrNull = [](const QString& text) {
            return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
        };
        q.addBindValue(item.tmall ? 1 : 0);
        q.addBindValue(textOrNull(item.priceBeforePromotions));
        q.addBindValue(textOrNull(item.couponInfo));
        q.addBindValue(textOrNull(item.couponAmount));
    }
    execOrThrow(q);
    m_storedIds.insert(item.id);
    if (m_showMessage)
        m_showMessage(QStringLiteral("提示"), QStringLiteral("收藏商品成功！"));
}

void Favorites::remove(const QString& id)
{
    {
        QSqlQuery& q = query();
        const StatementScope scope(q);
        prepareOrThrow(q, QStringLiteral("DELETE FROM info WHERE fid = ?"));
        q.addBindValue(id);
        execOrThrow(q);
    }
    m_listedIds.removeOne(id);
    m_storedIds.remove(id);
}

bool Favorites::isStored(const QString& id)
{
    if (!m_storedIdsRead) {
        m_storedIdsRead = true;
        try {
            QSqlQuery& q = query();
            const StatementScope scope(q);
            q.setForwardOnly(true);
            prepareOrThrow(q, QStringLiteral("SELECT fid FROM info"));
            execOrThrow(q);
            while (q.next())
                m_storedIds.insert(q.value(0).toString());
        } catch (const TessalyError&) {
            // Every operation on such a database fails with its reason; the marks are simply left out.
        }
    }
    return m_storedIds.contains(id);
}

void Favorites::read(const std::function<void(std::unique_ptr<Item>)>& onRow)
{
    QSqlQuery& q = query();
    const StatementScope scope(q);
    q.setForwardOnly(true);
    prepareOrThrow(
        q, QStringLiteral("SELECT fid, fTitle, fNick, fClick, fShopClick, fPrice, fYongjin, fPicUrl, "
                          "fFanxian, fXiaoCount, fCredit, fAddress, fVolume%1 FROM info")
               .arg(m_hasAddedColumns ? QStringLiteral(", fTmall, fPriceBefore, fCoupon, fCouponAmount") : QString()));
    execOrThrow(q);
    const auto number = [](const QVariant& v) {
        bool ok = false;
        const double d = readDecimal(v.toString(), &ok);
        return ok ? d : 0.0;
    };
    while (q.next()) {
        auto r = std::make_unique<Item>();
        r->id = q.value(0).toString();
        // A favourite kept by an earlier version may hold what answers are no longer let bring.
        r->title = shownField(q.value(1).toString(), kTitleChars);
        r->sellerNick = shownField(q.value(2).toString(), kNameChars);
        r->clickUrl = q.value(3).toString();
        r->shopClickUrl = q.value(4).toString();
        r->price = q.value(5).toString();
        r->commission = number(q.value(6));
        r->pictureUrl = q.value(7).toString();
        r->cashBack = number(q.value(8));
        r->salesCount = q.value(9).toInt();
        r->credit = q.value(10).toInt();
        r->location = q.value(11).toString();
        r->volume = q.value(12).toInt();
        if (m_hasAddedColumns) {
            r->tmall = q.value(13).toInt() != 0;
            r->priceBeforePromotions = q.value(14).toString();
            r->couponInfo = q.value(15).toString();
            r->couponAmount = q.value(16).toString();
        }
        onRow(std::move(r));
    }
    if (q.lastError().isValid())
        throw TessalyError(q.lastError().text());
}
