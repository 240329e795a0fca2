#include "store/store.h"

#include "store/storedvaluecipher.h"
#include "store/errors.h"
#include "store/inifile.h"
#include "store/numbers.h"
#include "store/text.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>

namespace {

const QString kConfigSection = QStringLiteral("config");

// Case-insensitive collation of parameter elements that does not depend on the machine's locale:
// punctuation (the underscore included) orders before digits, digits before letters, letters
// without regard to case, bytes outside ASCII last.
int collationWeight(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z')
        return 0x200 + c;
    if (c >= '0' && c <= '9')
        return 0x100 + c;
    if (c >= 0x80)
        return 0x300 + c;
    return c; // controls, blank and punctuation in ASCII order
}

bool elementLess(const QByteArray& a, const QByteArray& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int wa = collationWeight(static_cast<unsigned char>(a[i]));
        const int wb = collationWeight(static_cast<unsigned char>(b[i]));
        if (wa != wb)
            return wa < wb;
    }
    return a.size() < b.size();
}

// The local flag is an integer: decimal, or hexadecimal after "0x"; anything else reads as false.
bool parseFlag(const QString& text)
{
    bool ok = false;
    qlonglong v = 0;
    if (text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
        v = text.mid(2).toLongLong(&ok, 16);
    else
        v = text.toLongLong(&ok, 10);
    return ok && v != 0;
}

QString decimalText(double v)
{
    return QString::number(v, 'g', 15);
}

} // namespace

Store::Store(ZipFile& archive, const SiteSettings& site, const QString& folder, MessageFn showMessage,
                 FolderMode mode)
    : m_archive(archive), m_site(site), m_showMessage(std::move(showMessage)), m_mode(mode)
{
    cipherKey = site.CipherKey;
    homeKeyword.clear();
    appPath = folder.endsWith(u'/') ? folder : folder + u'/';
    tempPath = appPath + QStringLiteral("temp/");
    if (m_mode == FolderMode::Program && !QFileInfo::exists(tempPath))
        QDir().mkdir(tempPath); // failure is ignored: the cache simply stays empty
    hidePath(tempPath);
    // No worker of this process exists yet, so none of its part files can be in the middle of a
    // write. Tools that only read leave the folder to the client that may be running on it.
    if (m_mode == FolderMode::Program)
        sweepStalePartFiles(tempPath);

    loadCreditIcons();

    const QString dbPath = appPath + QStringLiteral("data/data.db");
    m_connectionName = QStringLiteral("favourites-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (QFileInfo::exists(dbPath)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        db.setDatabaseName(dbPath);
        m_databaseOpen = db.open();
        m_favoritesQuery = std::make_unique<QSqlQuery>(db);
        if (!m_databaseOpen)
            m_databaseError = db.lastError().text();
    } else {
        m_databaseError = QStringLiteral("The favourites database %1 does not exist.").arg(QDir::toNativeSeparators(dbPath));
    }

    loadArchiveSettings();

    const QString localPath = appPath + QStringLiteral("config.ini");
    if (m_mode == FolderMode::Program && !QFileInfo::exists(localPath)) {
        QSaveFile f(localPath);
        if (!f.open(QIODevice::WriteOnly) || f.write("[config]\r\ndeltmp=true\r\n") < 0 || !f.commit())
            throw TessalyError(QStringLiteral("Cannot create %1: %2").arg(QDir::toNativeSeparators(localPath), f.errorString()));
    }
    hidePath(localPath);
    loadLocalSettings();
}

Store::~Store()
{
    creditIcons.clear();
    items.clear();
    m_firstIndex.clear();
    categories.clear();
    favoriteIds.clear();
    m_favoritesQuery.reset();
    if (QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase::database(m_connectionName, false).close();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
    try {
        stopWorkers();
    } catch (...) {
    }
    if (m_mode == FolderMode::ReadOnlyTool)
        return;
    try {
        saveLocalSettings();
    } catch (...) {
    }
    if (!cacheEnabled)
        clearTempCache();
}

// ---------------------------------------------------------------- settings

void Store::loadArchiveSettings()
{
    QByteArray bytes;
    if (!m_archive.extractBytes(QStringLiteral("config.ini"), bytes)) {
        // Without settings the quick links cannot be decoded and the store cannot be built; the
        // cipher's own complaint would not say that the archive password is what is wrong.
        if (m_archive.passwordRefused())
            throw TessalyError(
                QStringLiteral("The skin archive data/skin.isn cannot be read with the password given as "
                               "ArchivePassword in data/site.ini."));
        bytes.clear(); // a missing entry reads as no settings at all
    }
    const IniText ini(m_site.fromCodePage(bytes));
    appKey = ini.ReadString(kConfigSection, QStringLiteral("App_Key"));
    appSecret = ini.ReadString(kConfigSection, QStringLiteral("App_Secret"));
    nickName = ini.ReadString(kConfigSection, QStringLiteral("NickName"));
    womenswearUrl = decodeStoredValue(ini.ReadString(kConfigSection, QStringLiteral("TaoNvUrl")));
    menswearUrl = decodeStoredValue(ini.ReadString(kConfigSection, QStringLiteral("TaoNZUrl")));
    crownShopsUrl = decodeStoredValue(ini.ReadString(kConfigSection, QStringLiteral("TaoHGUrl")));
    captionText = ini.ReadString(kConfigSection, QStringLiteral("Caption"));
    similarItemsUrl = decodeStoredValue(ini.ReadString(kConfigSection, QStringLiteral("TaoXJUrl")));
    homeKeyword = ini.ReadString(kConfigSection, QStringLiteral("KeyWord"));
}

void Store::loadLocalSettings()
{
    QFile f(appPath + QStringLiteral("config.ini"));
    if (!f.open(QIODevice::ReadOnly))
        return;
    const IniText ini(QString::fromLatin1(f.readAll()));
    cacheEnabled = parseFlag(ini.ReadString(kConfigSection, QStringLiteral("deltmp")));
}

void Store::saveLocalSettings()
{
    const QString path = appPath + QStringLiteral("config.ini");
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return; // only an existing file is written back
    const QString text = QString::fromLatin1(in.readAll());
    in.close();

    // The value is changed in place: every other line, and every line's own ending (the file may
    // have been edited on any system), stays as it was. The line the reader takes is the one replaced.
    const QString line = QStringLiteral("deltmp=") + (cacheEnabled ? u'1' : u'0');
    QList<IniLine> lines = splitIniLines(text);
    QString section;
    bool inFirstSection = false;
    qsizetype insertAt = -1; // after the last non-blank line of the first [config] section
    qsizetype found = -1;
    for (qsizetype i = 0; i < lines.size() && found < 0; ++i) {
        const QString t = trimBlanks(lines[i].Text);
        if (t.startsWith(u'[') && t.endsWith(u']')) {
            section = trimBlanks(t.mid(1, t.size() - 2));
            inFirstSection = insertAt < 0 && section.compare(kConfigSection, Qt::CaseInsensitive) == 0;
            if (inFirstSection)
                insertAt = i + 1;
            continue;
        }
        if (section.compare(kConfigSection, Qt::CaseInsensitive) != 0)
            continue;
        const qsizetype eq = t.indexOf(u'=');
        if (!t.startsWith(u';') && eq >= 0 &&
            trimBlanks(t.left(eq)).compare(QStringLiteral("deltmp"), Qt::CaseInsensitive) == 0)
            found = i;
        else if (inFirstSection && !t.isEmpty())
            insertAt = i + 1;
    }
    // New lines end as the file's lines do; a file without any line end gets the program's own.
    QString newline = QStringLiteral("\r\n");
    for (const IniLine& l : lines)
        if (!l.End.isEmpty()) {
            newline = l.End;
            break;
        }
    if (found >= 0) {
        lines[found].Text = line;
    } else {
        if (!lines.isEmpty() && lines.last().End.isEmpty())
            lines.last().End = newline;
        if (insertAt < 0) {
            lines.append({QStringLiteral("[config]"), newline});
            insertAt = lines.size();
        }
        lines.insert(insertAt, {line, newline});
    }
    QString out;
    for (const IniLine& l : lines)
        out += l.Text + l.End;
    QSaveFile save(path);
    if (!save.open(QIODevice::WriteOnly) || save.write(out.toLatin1()) < 0 || !save.commit())
        throw TessalyError(
            QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), save.errorString()));
}

// ---------------------------------------------------------------- cipher

QByteArray Store::decodeStoredBytes(const QString& stored) const
{
    // UTF-8, so a character outside ASCII fails as an invalid Base64 character.
    return tessaly::decodeStoredBytes(stored.toUtf8(), cipherKey);
}

QString Store::decodeStoredValue(const QString& stored) const
{
    return m_site.fromCodePage(decodeStoredBytes(stored));
}

// ---------------------------------------------------------------- requests

void Store::sortParams(QList<QByteArray>& params)
{
    for (qsizetype i = params.size() - 1; i >= 0; --i) {
        params[i].replace("&", "Z#");
        for (qsizetype j = 0; j <= i; ++j)
            if (elementLess(params[i], params[j]))
                std::swap(params[i], params[j]);
    }
    for (QByteArray& p : params)
        p.replace("Z#", "&");
}

QByteArray Store::signRequest(const QList<QByteArray>& params) const
{
    // The secret is decoded anew for every signature and kept nowhere.
    return signWithSecret(params, decodeStoredBytes(appSecret));
}

QByteArray Store::signWithSecret(const QList<QByteArray>& params, const QByteArray& secret)
{
    QList<QByteArray> copy = params;
    for (QByteArray& p : copy) {
        p.replace("=", "");
        p.replace("&", "");
        p.replace("sign", "");
    }
    sortParams(copy);
    QByteArray text = secret;
    for (const QByteArray& p : copy)
        text += p;
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex().toUpper();
}

QByteArray Store::buildRequestUrl(const QList<QByteArray>& params) const
{
    return buildUrlFrom(m_site.gatewayBaseUrl().toUtf8(), params);
}

QByteArray Store::buildUrlFrom(const QByteArray& base, const QList<QByteArray>& params)
{
    QList<QByteArray> copy = params;
    sortParams(copy);
    QByteArray url = base;
    for (const QByteArray& p : copy)
        url += p;
    return url;
}

QByteArray Store::UrlEncode(const QByteArray& text)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            out += "%20";
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// ---------------------------------------------------------------- items

void Store::appendItem(std::unique_ptr<Item> item)
{
    const QString id = item->id;
    items.push_back(std::move(item));
    if (!m_firstIndex.contains(id))
        m_firstIndex.insert(id, static_cast<qsizetype>(items.size()) - 1);
    else
        ++m_duplicateIds;
}

void Store::clearItemRecords()
{
    items.clear();
    m_firstIndex.clear();
    m_duplicateIds = 0;
}

const Item* Store::itemById(const QString& id) const
{
    const auto it = m_firstIndex.constFind(id);
    return it == m_firstIndex.cend() ? nullptr : items[static_cast<size_t>(*it)].get();
}

const Item* Store::itemById(const QString& id, qsizetype& hint) const
{
    // A hash lookup reads scattered memory (the slot, then every key it probes); the row's own guess
    // costs one read and, for rows listed with their records, is right.
    if (m_duplicateIds == 0 && hint >= 0 && hint < static_cast<qsizetype>(items.size())) {
        const QString& recordId = items[static_cast<size_t>(hint)]->id;
        if ((recordId.constData() == id.constData() && recordId.size() == id.size()) || recordId == id)
            return items[static_cast<size_t>(hint)].get();
    }
    const auto it = m_firstIndex.constFind(id);
    if (it == m_firstIndex.cend())
        return nullptr;
    hint = *it;
    return items[static_cast<size_t>(*it)].get();
}

Item* Store::itemById(const QString& id)
{
    return const_cast<Item*>(std::as_const(*this).itemById(id));
}

bool Store::findItem(const QString& id, Item& target) const
{
    const Item* item = itemById(id);
    if (!item)
        return false;
    target = *item;
    return true;
}

void Store::RemoveItem(const QString& id)
{
    const auto it = m_firstIndex.constFind(id);
    if (it == m_firstIndex.cend())
        return;
    items.erase(items.begin() + *it);
    rebuildIndex();
}

void Store::rebuildIndex()
{
    m_firstIndex.clear();
    m_duplicateIds = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!m_firstIndex.contains(items[i]->id))
            m_firstIndex.insert(items[i]->id, static_cast<qsizetype>(i));
        else
            ++m_duplicateIds;
    }
}

// ---------------------------------------------------------------- credit pictures

void Store::loadCreditIcons()
{
    creditIcons.clear();
    for (qint32 level = 1; level <= 20; ++level) {
        CreditIconEntry icon;
        icon.Level = level;
        m_archive.loadGif(QString::number(level), icon.picture); // a failed load keeps an empty picture
        creditIcons.push_back(std::move(icon));
    }
}

const QImage* Store::creditIcon(qint32 level) const
{
    for (const CreditIconEntry& icon : creditIcons)
        if (icon.Level == level)
            return icon.picture.isNull() ? nullptr : &icon.picture.firstFrame;
    return nullptr;
}

// ---------------------------------------------------------------- favourites

bool Store::isFavorite(const QString& id) const
{
    return favoriteIds.contains(id);
}

void Store::removeFavoriteId(const QString& id)
{
    favoriteIds.removeOne(id);
}

QSqlQuery& Store::Query()
{
    if (!m_databaseOpen || !m_favoritesQuery)
        throw TessalyError(m_databaseError);
    m_favoritesQuery->finish();
    m_favoritesQuery->clear();
    return *m_favoritesQuery;
}

namespace {

// Finishes the favourites statement however an operation ends (a row found, an error, the caller's
// exception): a statement left open keeps SQLite's read lock, and another program's write then
// waits for it and fails with "database is locked".
class StatementScope {
public:
    explicit StatementScope(QSqlQuery& query) : Query(query) {}
    ~StatementScope() { Query.finish(); }
    StatementScope(const StatementScope&) = delete;
    StatementScope& operator=(const StatementScope&) = delete;

private:
    QSqlQuery& Query;
};

} // namespace

static void execOrThrow(QSqlQuery& q)
{
    if (!q.exec())
        throw TessalyError(q.lastError().text());
}

static void prepareOrThrow(QSqlQuery& q, const QString& sql)
{
    if (!q.prepare(sql))
        throw TessalyError(q.lastError().text());
}

void Store::addFavorite(const QString& id)
{
    Item item;
    // A row without a record would only store an empty item under an empty id.
    if (!findItem(id, item))
        return;
    QSqlQuery& q = Query();
    const StatementScope scope(q);
    prepareOrThrow(q, QStringLiteral("SELECT fid FROM info WHERE fid = ?"));
    q.addBindValue(id);
    execOrThrow(q);
    if (q.next())
        return;
    q.finish();
    prepareOrThrow(q, QStringLiteral("INSERT INTO info (fid, fTitle, fNick, fClick, fShopClick, fPrice, fYongjin, fPicUrl, "
                                     "fFanxian, fXiaoCount, fCredit, fAddress, fVolume) "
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
    execOrThrow(q);
    if (m_showMessage)
        m_showMessage(QStringLiteral("提示"), QStringLiteral("收藏商品成功！"));
}

void Store::deleteFavorite(const QString& id)
{
    {
        QSqlQuery& q = Query();
        const StatementScope scope(q);
        prepareOrThrow(q, QStringLiteral("DELETE FROM info WHERE fid = ?"));
        q.addBindValue(id);
        execOrThrow(q);
    }
    removeFavoriteId(id);
}

void Store::readFavorites(const std::function<void(std::unique_ptr<Item>)>& onRow)
{
    QSqlQuery& q = Query();
    const StatementScope scope(q);
    q.setForwardOnly(true);
    prepareOrThrow(q, QStringLiteral("SELECT fid, fTitle, fNick, fClick, fShopClick, fPrice, fYongjin, fPicUrl, "
                                     "fFanxian, fXiaoCount, fCredit, fAddress, fVolume FROM info"));
    execOrThrow(q);
    const auto number = [](const QVariant& v) {
        bool ok = false;
        const double d = readDecimal(v.toString(), &ok);
        return ok ? d : 0.0;
    };
    while (q.next()) {
        auto r = std::make_unique<Item>();
        r->id = q.value(0).toString();
        r->title = q.value(1).toString();
        r->sellerNick = q.value(2).toString();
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
        onRow(std::move(r));
    }
    if (q.lastError().isValid())
        throw TessalyError(q.lastError().text());
}

// ---------------------------------------------------------------- workers and cache

ThumbnailFetcher* Store::newWorker()
{
    DownloadOptions options;
    options.connectTimeoutMs = m_site.connectTimeoutMs;
    options.totalTimeoutMs = m_site.totalTimeoutMs;
    options.maxBodyBytes = m_site.maxBodyBytes;
    auto worker = std::make_unique<ThumbnailFetcher>(workers, tempPath, m_thumbnailReady, options);
    ThumbnailFetcher* raw = worker.get();
    workers.registerWorker(WorkerEntry{raw->ThreadId(), std::move(worker)});
    return raw;
}

bool Store::LoadThumbnail(const QString& id, QImage& picture)
{
    if (isCacheableId(id)) {
        const QString path = cachePath(id);
        if (QFileInfo::exists(path)) {
            QImage image;
            if (image.load(path, "JPEG")) {
                picture = image;
                return true;
            }
        }
    }
    // The stand-by picture is decoded once and shared by every row that waits.
    if (m_placeholder.isNull())
        m_archive.loadJpeg(QStringLiteral("loadimg"), m_placeholder);
    if (!m_placeholder.isNull())
        picture = m_placeholder;
    return false;
}

void Store::clearTempCache()
{
    QDir dir(tempPath);
    if (dir.exists()) {
        const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : names)
            QFile::remove(tempPath + name);
    }
    if (QFileInfo::exists(tempPath))
        deleteFolder(tempPath);
}

bool Store::deleteFolder(const QString& path)
{
    QString p = QDir::cleanPath(path);
    // Without the desktop's data folder Qt would move the folder into the working directory.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty() || !QDir().mkpath(dataHome + QStringLiteral("/Trash")))
        return false;
    return QFile::moveToTrash(p);
}

void Store::hidePath(const QString&)
{
    // Files here carry no hidden attribute: the cache and the flag file are left as they are.
}

// ---------------------------------------------------------------- rows

void Store::SplitTitle(const QString& title, QString& first, QString& second, int limit,
                         const std::function<int(QChar)>& charWidth)
{
    int sum = 0;
    for (qsizetype i = 0; i < title.size(); ++i) {
        sum += charWidth(title[i]);
        if (sum <= limit)
            continue;
        first = title.left(i);
        const QString rest = title.mid(i);
        int restSum = 0;
        for (qsizetype j = 0; j < rest.size(); ++j) {
            restSum += charWidth(rest[j]);
            if (restSum > limit) {
                second = rest.left(j + 1);
                return;
            }
        }
        second = rest;
        return;
    }
}
