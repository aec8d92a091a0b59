#include "Plugins/orvanta-plugin-sqlite/SQLitePlugin.hpp"

#include <sqlite3.h>

#include <fmt/ranges.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <unordered_map>
#include <vector>

#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/Result.hpp"
#include "Platform/Core/RootDirectory.hpp"

using orv::Json;
namespace fs = std::filesystem;

ORV_REGISTER_PLUGIN(SQLitePlugin)

// Diagnostic lines begin with the operation's name and a line number.
#define SQLITE_DLOG(operation, ...) orv::log("{} [Line {}] {}", operation, __LINE__, fmt::format(__VA_ARGS__))

namespace {

constexpr const char* kPluginInitialize = "-[SQLitePlugin pluginInitialize]";
constexpr const char* kOpenNow = "-[SQLitePlugin openNow:]";
constexpr const char* kCloseNow = "-[SQLitePlugin closeNow:]";
constexpr const char* kDeleteNow = "-[SQLitePlugin deleteNow:]";
constexpr const char* kEchoStringValue = "-[SQLitePlugin echoStringValue:]";

constexpr const char* kNoDatabasePath = "INTERNAL PLUGIN ERROR: You must specify database path";
constexpr const char* kNotOpen = "INTERNAL PLUGIN ERROR: No such database, you must open it first";
constexpr const char* kNoSql = "INTERNAL PLUGIN ERROR: You must specify a sql query to execute";
constexpr const char* kParamsNotArray = "INTERNAL PLUGIN ERROR: params must be an array";
constexpr const char* kExecutesNotArray = "INTERNAL PLUGIN ERROR: executes must be an array";
constexpr const char* kNotThreadSafe = "INTERNAL PLUGIN ERROR: sqlite3_threadsafe() returns false value";

const Json& emptyObject() {
    static const Json kEmpty = Json::object();
    return kEmpty;
}

// The value under `key` of a dictionary; absent for a missing key, JSON null or a non-dictionary.
const Json* member(const Json& dict, const char* key) {
    if (!dict.is_object()) {
        return nullptr;
    }
    auto it = dict.find(key);
    if (it == dict.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

const std::string* stringMember(const Json& dict, const char* key) {
    const Json* value = member(dict, key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> optionalString(const std::string* value) {
    return value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
}

// Options dictionary of a command (argument 0); anything else reads as an empty dictionary.
const Json& optionsOf(const ORVInvokedUrlCommand& command) {
    const Json* options = command.argumentAtIndex(0);
    return options != nullptr && options->is_object() ? *options : emptyObject();
}

// The "dblocation" key: "docs" when absent; a value that is not a string names no location.
std::string locationOf(const Json& options) {
    const Json* location = member(options, "dblocation");
    if (location == nullptr) {
        return "docs";
    }
    return location->is_string() ? location->get<std::string>() : std::string();
}

// Length of the longest prefix of `text` that is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
std::size_t validUtf8Length(const unsigned char* text, std::size_t length) {
    std::size_t i = 0;
    while (i < length) {
        const unsigned char c = text[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) {
                low = 0xA0;
            } else if (c == 0xED) {
                high = 0x9F;
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) {
                low = 0x90;
            } else if (c == 0xF4) {
                high = 0x8F;
            }
        } else {
            return i;
        }
        if (length - i <= extra) {
            return i;
        }
        if (text[i + 1] < low || text[i + 1] > high) {
            return i;
        }
        for (std::size_t k = 2; k <= extra; ++k) {
            if ((text[i + k] & 0xC0) != 0x80) {
                return i;
            }
        }
        i += extra + 1;
    }
    return length;
}

bool isValidUtf8(const unsigned char* text, std::size_t length) {
    return validUtf8Length(text, length) == length;
}

// `text` with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string sanitizedUtf8(const char* text) {
    if (text == nullptr) {
        return {};
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const std::size_t length = std::char_traits<char>::length(text);
    std::string out;
    std::size_t i = 0;
    while (i < length) {
        const std::size_t valid = validUtf8Length(bytes + i, length - i);
        out.append(text + i, valid);
        i += valid;
        if (i < length) {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// The bytes of a {"ORVType": "ArrayBuffer", "data": Base64} parameter.
std::optional<orv::Bytes> byteBufferOf(const Json& value) {
    const std::string* type = stringMember(value, "ORVType");
    const std::string* data = stringMember(value, "data");
    if (type == nullptr || *type != "ArrayBuffer" || data == nullptr) {
        return std::nullopt;
    }
    return orv::base64Decode(*data);
}

int bindText(sqlite3_stmt* statement, int index, const std::string& text) {
    return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int bindBlob(sqlite3_stmt* statement, int index, const orv::Bytes& bytes) {
    // A null data pointer would bind NULL instead of an empty blob.
    static const unsigned char kNoBytes = 0;
    return sqlite3_bind_blob64(statement, index, bytes.empty() ? &kNoBytes : bytes.data(), bytes.size(),
                               SQLITE_TRANSIENT);
}

// Refuses ATTACH, and with it VACUUM INTO, so that SQL from the page reaches no file but its own
// database. VACUUM itself works through a private temporary database attached under the empty
// name, which stays allowed.
int authorize(void*, int action, const char* argument, const char*, const char*, const char*) {
    if (action == SQLITE_ATTACH) {
        return argument != nullptr && argument[0] == '\0' ? SQLITE_OK : SQLITE_DENY;
    }
    return SQLITE_OK;
}

// The row dictionary of the statement's current row. Column names are read once per statement.
Json rowOf(sqlite3_stmt* statement, const std::vector<std::optional<std::string>>& names) {
    Json row = Json::object();
    auto& entries = row.get_ref<Json::object_t&>();
    entries.reserve(names.size());
    for (int column = 0; column < static_cast<int>(names.size()); ++column) {
        const auto& name = names[static_cast<std::size_t>(column)];
        if (!name) {
            continue;
        }
        Json value;
        switch (sqlite3_column_type(statement, column)) {
            case SQLITE_INTEGER:
                value = static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
                break;
            case SQLITE_FLOAT: {
                // JSON has no infinities: such a value reads as null, as JSON.stringify would give it.
                const double number = sqlite3_column_double(statement, column);
                if (std::isfinite(number)) {
                    value = number;
                }
                break;
            }
            case SQLITE_TEXT:
            case SQLITE_BLOB: {
                const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
                const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
                if (!isValidUtf8(bytes, length)) {
                    continue;  // no string can be made: the column is left out of this row
                }
                value =
                    length == 0 ? std::string() : std::string(reinterpret_cast<const char*>(bytes), length);
                break;
            }
            default:
                break;
        }
        entries[*name] = std::move(value);  // a later column of the same name replaces an earlier one
    }
    return row;
}

// Appends `length` bytes of well-formed UTF-8 as a JSON string, escaped as Json::dump escapes.
void appendJsonString(std::string& out, const char* text, std::size_t length) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // start of the run of bytes that need no escape
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text + plain, length - plain);
    out += '"';
}

void appendJsonInteger(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

// The shortest text that reads back as the same number, as Json::dump writes it; null for a value
// JSON cannot hold.
void appendJsonDouble(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Numbers from 1 to 1e12 with at most three decimals (whole numbers, halves, prices) take the
    // fixed notation's shortest form, "<integer>.<decimals>" (".0" for whole numbers), which is what
    // to_chars writes for them; found here without the general algorithm.
    const double magnitude = std::fabs(value);
    if (magnitude >= 1 && magnitude < 1e12) {
        static constexpr double kScale[] = {1, 10, 100, 1000};
        for (int decimals = 0; decimals <= 3; ++decimals) {
            const double scaled = std::round(magnitude * kScale[decimals]);
            if (scaled / kScale[decimals] != magnitude) {
                continue;
            }
            auto whole = static_cast<std::int64_t>(scaled);
            const auto unit = static_cast<std::int64_t>(kScale[decimals]);
            if (value < 0) {
                out += '-';
            }
            appendJsonInteger(out, whole / unit);
            out += '.';
            if (decimals == 0) {
                out += '0';
                return;
            }
            char digits[4];
            std::int64_t fraction = whole % unit;
            for (int i = decimals - 1; i >= 0; --i) {
                digits[i] = static_cast<char>('0' + fraction % 10);
                fraction /= 10;
            }
            out.append(digits, static_cast<std::size_t>(decimals));  // the fewest: no trailing zero
            return;
        }
    }
    char buffer[64];
    const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(end - buffer));
}

// Appends the JSON text of the statement's current row, as rowOf(...).dump() would write it; for
// column names that are all distinct and valid (`keys`: each name already written as a JSON key
// followed by ':').
void appendRowText(std::string& out, sqlite3_stmt* statement, const std::vector<std::string>& keys) {
    out += '{';
    bool first = true;
    for (int column = 0; column < static_cast<int>(keys.size()); ++column) {
        // The connection has no mutex of its own (one queue uses it), so the column's value can be
        // read directly.
        sqlite3_value* value = sqlite3_column_value(statement, column);
        const int type = sqlite3_value_type(value);
        const unsigned char* bytes = nullptr;
        std::size_t length = 0;
        if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
            bytes = static_cast<const unsigned char*>(sqlite3_value_blob(value));
            length = static_cast<std::size_t>(sqlite3_value_bytes(value));
            if (!isValidUtf8(bytes, length)) {
                continue;  // no string can be made: the column is left out of this row
            }
        }
        if (!first) {
            out += ',';
        }
        first = false;
        out += keys[static_cast<std::size_t>(column)];
        switch (type) {
            case SQLITE_INTEGER:
                appendJsonInteger(out, sqlite3_value_int64(value));
                break;
            case SQLITE_FLOAT:
                appendJsonDouble(out, sqlite3_value_double(value));
                break;
            case SQLITE_TEXT:
            case SQLITE_BLOB:
                appendJsonString(out, reinterpret_cast<const char*>(bytes), length);
                break;
            default:
                out += "null";
        }
    }
    out += '}';
}

ORVPluginResult outcomeResult(bool ok, Json message) {
    return ORVPluginResult(ok ? ORVCommandStatus_OK : ORVCommandStatus_ERROR, std::move(message));
}

ORVPluginResult errorResult(const char* message) {
    return ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_ERROR, message);
}

// Runs `work`; an exception becomes an error answer instead of leaving the page without one.
ORVPluginResult guarded(const std::function<ORVPluginResult()>& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        orv::log("SQLitePlugin: {}", e.what());
        return ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_ERROR, e.what());
    }
}

void send(const std::weak_ptr<ORVCommandDelegate>& delegate, const ORVPluginResult& result,
          const std::optional<std::string>& callbackId) {
    if (auto d = delegate.lock()) {
        d->sendPluginResult(result, callbackId);
    }
}

}  // namespace

// Compiled statements of one batch, by their SQL text: a text repeated in the batch is compiled
// once. Each is reset and its bindings cleared after use; all are finalised with the cache.
class SQLitePlugin::StatementCache {
  public:
    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache() { clear(); }

    // The statement compiled for `sql` on `db`, or null.
    sqlite3_stmt* find(sqlite3* db, const std::string& sql) const {
        if (db != db_) {
            return nullptr;
        }
        auto it = statements_.find(sql);
        return it != statements_.end() ? it->second : nullptr;
    }
    // Keeps `statement`; false (the caller finalises it) when the cache is full.
    bool keep(sqlite3* db, const std::string& sql, sqlite3_stmt* statement) {
        if (db != db_) {
            clear();
            db_ = db;
        }
        if (statements_.size() >= kCapacity) {
            return false;
        }
        statements_.emplace(sql, statement);
        return true;
    }

  private:
    static constexpr std::size_t kCapacity = 32;
    void clear() {
        for (auto& [sql, statement] : statements_) {
            sqlite3_finalize(statement);
        }
        statements_.clear();
    }
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

void SQLitePlugin::Connection::close() {
    if (handle_ != nullptr) {
        sqlite3_close_v2(handle_);
        handle_ = nullptr;
    }
}

SQLitePlugin::SQLitePlugin() {
    ORV_ACTION(open);
    ORV_ACTION(close);
    registerAction("delete", [this](const ORVInvokedUrlCommand& command) { this->delete_(command); });
    ORV_ACTION(openNow);
    ORV_ACTION(closeNow);
    ORV_ACTION(deleteNow);
    ORV_ACTION(echoStringValue);
    ORV_ACTION(backgroundExecuteSqlBatch);
    ORV_ACTION(executeSqlBatchNow);
    ORV_ACTION(executeSql);
}

SQLitePlugin::~SQLitePlugin() {
    // Queued work holds the plugin, so nothing uses these connections any more.
    for (const std::string& name : openDBs.allKeys()) {
        if (auto connection = openDBs.objectForKey(name)) {
            (*connection)->close();
        }
    }
    openDBs.removeAllObjects();
}

void SQLitePlugin::pluginInitialize() {
    SQLITE_DLOG(kPluginInitialize, "Initializing SQLitePlugin");
    openDBs.removeAllObjects();
    appDBPaths.clear();
    checkLibrary();

    auto container = context().dataContainer();
    if (!container) {
        SQLITE_DLOG(kPluginInitialize, "WARNING: no data container, no database can be opened");
        return;
    }
    const fs::path docs = container->documents();
    SQLITE_DLOG(kPluginInitialize, "Detected docs path: {}", docs.string());
    appDBPaths["docs"] = docs;

    const fs::path libs = container->library();
    SQLITE_DLOG(kPluginInitialize, "Detected Library path: {}", libs.string());
    appDBPaths["libs"] = libs;

    // The container has no backup service, so LocalDatabase needs no flag to keep it out of one.
    const fs::path nosync = libs / "LocalDatabase";
    std::error_code ec;
    if (fs::is_directory(nosync, ec) || fs::create_directory(nosync, ec)) {
        SQLITE_DLOG(kPluginInitialize, "no cloud sync at path: {}", nosync.string());
        appDBPaths["nosync"] = nosync;
    } else {
        if (!ec) {
            ec = std::make_error_code(std::errc::not_a_directory);
        }
        SQLITE_DLOG(kPluginInitialize, "WARNING: error adding LocalDatabase directory: {}", ec.message());
        appDBPaths["nosync"] = libs;
    }
}

void SQLitePlugin::checkLibrary() {
    threadSafeLibrary_ = sqlite3_threadsafe() != 0;
    if (!threadSafeLibrary_) {
        SQLITE_DLOG(kPluginInitialize, "WARNING: the SQLite library is not thread-safe");
    }
    std::vector<std::string> missing;
    if (sqlite3_compileoption_used("ENABLE_FTS3_PARENTHESIS") == 0) {
        missing.emplace_back("FTS3 parenthesis syntax");
    }
    sqlite3* probe = nullptr;
    if (sqlite3_open_v2(":memory:", &probe, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
        SQLITE_OK) {
        const std::pair<const char*, const char*> modules[] = {
            {"FTS3", "CREATE VIRTUAL TABLE probe_fts3 USING fts3(body)"},
            {"FTS4", "CREATE VIRTUAL TABLE probe_fts4 USING fts4(body)"},
            {"R*Tree", "CREATE VIRTUAL TABLE probe_rtree USING rtree(id, minX, maxX)"},
        };
        for (const auto& [feature, sql] : modules) {
            if (sqlite3_exec(probe, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
                missing.emplace_back(feature);
            }
        }
    } else {
        missing.emplace_back("in-memory databases");
    }
    sqlite3_close_v2(probe);
    if (!missing.empty()) {
        SQLITE_DLOG(kPluginInitialize, "WARNING: the SQLite library lacks {}", fmt::join(missing, ", "));
    }
}

std::shared_ptr<SQLitePlugin> SQLitePlugin::self() {
    return std::static_pointer_cast<SQLitePlugin>(shared_from_this());
}

namespace {

// A database file beneath its location: the location's folder opened, the name relative to it, and
// the path to give SQLite, whose folder the kernel resolved beneath the location (no link in it).
struct DatabaseFile {
    std::shared_ptr<orv::RootDirectory> location;
    std::string relative;
    fs::path path;
};

// The file of database `dbFile` in location `atkey`; an Error when the name is absent, the location
// unknown, or the name would leave the location's folder (absolute, "..", a link that points out:
// EXDEV) or names the folder itself.
orv::Result<DatabaseFile> databaseFile(const std::map<std::string, fs::path>& locations,
                                       const std::optional<std::string>& dbFile, const std::string& atkey) {
    if (!dbFile) {
        return orv::Error{EINVAL, "no database name"};
    }
    auto location = locations.find(atkey);
    if (location == locations.end()) {
        return orv::Error{ENOENT, "no database location " + atkey};
    }
    // An absolute name would ignore the location.
    if (!dbFile->empty() && dbFile->front() == '/') {
        return orv::Error{EXDEV, "an absolute database name"};
    }
    auto relative = orv::RootDirectory::normalize(*dbFile);
    if (!relative) {
        return relative.error();
    }
    if (relative->empty()) {
        return orv::Error{EISDIR, "a database name that names its location"};
    }
    auto root = orv::RootDirectory::open(location->second);
    if (!root) {
        return root.error();
    }
    // A name that is itself a link leading out is refused here already; SQLite refuses any link
    // when it opens (SQLITE_OPEN_NOFOLLOW).
    if (auto status = root->status(*relative); !status && status.error().code == EXDEV) {
        return status.error();
    }
    const auto slash = relative->rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : relative->substr(0, slash);
    auto resolved = root->resolvedPath(folder);
    if (!resolved) {
        return resolved.error();
    }
    fs::path path = *resolved / relative->substr(slash == std::string::npos ? 0 : slash + 1);
    return DatabaseFile{std::make_shared<orv::RootDirectory>(std::move(*root)), std::move(*relative),
                        std::move(path)};
}

}  // namespace

std::optional<fs::path> SQLitePlugin::getDBPath(const std::optional<std::string>& dbFile,
                                                const std::string& atkey) const {
    auto file = databaseFile(appDBPaths, dbFile, atkey);
    if (!file) {
        return std::nullopt;
    }
    return std::move(file->path);
}

// --- Queues ---------------------------------------------------------------------------------------

void SQLitePlugin::runOnQueue(const std::string& name, orv::Task task, bool wait) {
    std::shared_ptr<NameQueue> entry;
    {
        std::lock_guard lock(queuesMutex_);
        auto& slot = queues_[name];
        if (!slot) {
            slot = std::make_shared<NameQueue>();
        }
        ++slot->pending;
        entry = slot;
    }
    orv::Task wrapped = [plugin = self(), name, entry, task = std::move(task)] {
        struct Done {
            SQLitePlugin& plugin;
            const std::string& name;
            const std::shared_ptr<NameQueue>& entry;
            ~Done() {
                std::lock_guard lock(plugin.queuesMutex_);
                if (--entry->pending == 0) {
                    auto it = plugin.queues_.find(name);
                    if (it != plugin.queues_.end() && it->second == entry) {
                        plugin.queues_.erase(it);
                    }
                }
            }
        } done{*plugin, name, entry};
        task();
    };
    if (wait) {
        entry->queue.sync(wrapped);
    } else {
        entry->queue.dispatch(std::move(wrapped));
    }
}

void SQLitePlugin::runForDatabase(const std::string& name, std::function<ORVPluginResult()> work,
                                  const std::optional<std::string>& callbackId, bool wait) {
    std::weak_ptr<ORVCommandDelegate> delegate = commandDelegate();
    if (wait) {
        std::optional<ORVPluginResult> result;
        runOnQueue(
            name, [&] { result = guarded(work); }, true);
        send(delegate, result ? *result : errorResult("INTERNAL PLUGIN ERROR"), callbackId);
        return;
    }
    runOnQueue(
        name, [delegate, work = std::move(work), callbackId] { send(delegate, guarded(work), callbackId); },
        false);
}

void SQLitePlugin::runWithoutDatabase(std::function<ORVPluginResult()> work,
                                      const std::optional<std::string>& callbackId, bool wait) {
    std::weak_ptr<ORVCommandDelegate> delegate = commandDelegate();
    if (wait) {
        send(delegate, guarded(work), callbackId);
        return;
    }
    if (auto d = delegate.lock()) {
        d->runInBackground(
            [delegate, work = std::move(work), callbackId] { send(delegate, guarded(work), callbackId); });
    }
}

// --- Registry actions -----------------------------------------------------------------------------

void SQLitePlugin::open(const ORVInvokedUrlCommand& command) {
    dispatchOpen(command, false);
}
void SQLitePlugin::openNow(const ORVInvokedUrlCommand& command) {
    dispatchOpen(command, true);
}
void SQLitePlugin::close(const ORVInvokedUrlCommand& command) {
    dispatchClose(command, false);
}
void SQLitePlugin::closeNow(const ORVInvokedUrlCommand& command) {
    dispatchClose(command, true);
}
void SQLitePlugin::delete_(const ORVInvokedUrlCommand& command) {
    dispatchDelete(command, false);
}
void SQLitePlugin::deleteNow(const ORVInvokedUrlCommand& command) {
    dispatchDelete(command, true);
}

void SQLitePlugin::dispatchOpen(const ORVInvokedUrlCommand& command, bool wait) {
    Json options = optionsOf(command);
    const std::optional<std::string> name = optionalString(stringMember(options, "name"));
    const bool valid = getDBPath(name, locationOf(options)).has_value();
    auto work = [plugin = self(), options = std::move(options)] { return plugin->openDatabase(options); };
    if (valid) {
        runForDatabase(*name, std::move(work), command.callbackId(), wait);
    } else {
        runWithoutDatabase(std::move(work), command.callbackId(), wait);
    }
}

void SQLitePlugin::dispatchClose(const ORVInvokedUrlCommand& command, bool wait) {
    Json options = optionsOf(command);
    const std::optional<std::string> name = optionalString(stringMember(options, "path"));
    auto work = [plugin = self(), options = std::move(options)] { return plugin->closeDatabase(options); };
    if (name) {
        runForDatabase(*name, std::move(work), command.callbackId(), wait);
    } else {
        runWithoutDatabase(std::move(work), command.callbackId(), wait);
    }
}

void SQLitePlugin::dispatchDelete(const ORVInvokedUrlCommand& command, bool wait) {
    Json options = optionsOf(command);
    const std::optional<std::string> name = optionalString(stringMember(options, "path"));
    auto work = [plugin = self(), options = std::move(options)] { return plugin->deleteDatabase(options); };
    if (name) {
        runForDatabase(*name, std::move(work), command.callbackId(), wait);
    } else {
        runWithoutDatabase(std::move(work), command.callbackId(), wait);
    }
}

ORVPluginResult SQLitePlugin::openDatabase(const Json& options) {
    const std::optional<std::string> name = optionalString(stringMember(options, "name"));
    const std::optional<fs::path> fullPath = getDBPath(name, locationOf(options));

    if (!threadSafeLibrary_ || sqlite3_threadsafe() == 0) {
        orv::log("{}", kNotThreadSafe);
        return errorResult(kNotThreadSafe);
    }
    if (!fullPath) {
        orv::log("INTERNAL PLUGIN ERROR (NOT EXPECTED): open with database name missing");
        return errorResult("INTERNAL PLUGIN ERROR: open with database name missing");
    }
    // The check and the registration happen under one lock, so that two opens of a name can never
    // both register a connection (the name's queue already runs them one after the other).
    std::lock_guard lock(openLock_);
    if (openDBs.objectForKey(*name)) {
        orv::log("INTERNAL PLUGIN ERROR: database already open for db name: {} (db file name: {})",
                 orv::boundedForLog(fullPath->string()), orv::boundedForLog(*name));
        return errorResult("INTERNAL PLUGIN ERROR: database already open");
    }
    SQLITE_DLOG(kOpenNow, "open full db path: {}", orv::boundedForLog(fullPath->string()));
    sqlite3* handle = nullptr;
    // The folder was resolved beneath the location by the kernel; SQLite refuses a path with a link in
    // it, so a link swapped in after the check makes the open fail instead of leading out.
    if (sqlite3_open_v2(
            fullPath->c_str(), &handle,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
            nullptr) != SQLITE_OK) {
        sqlite3_close_v2(handle);
        return errorResult("Unable to open DB");
    }
    auto connection = std::make_shared<Connection>(handle);  // closes the handle on every way out
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    if (sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return errorResult("Unable to open DB with key");
    }
    // What the library's build options would otherwise set: the strictest sync level, temporary
    // tables in memory.
    sqlite3_exec(handle, "PRAGMA synchronous=EXTRA; PRAGMA temp_store=MEMORY;", nullptr, nullptr, nullptr);
    sqlite3_set_authorizer(handle, authorize, nullptr);
    openDBs.setObject(std::move(connection), *name);
    return ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_OK, "Database opened");
}

ORVPluginResult SQLitePlugin::closeDatabase(const Json& options) {
    const std::string* name = stringMember(options, "path");
    if (name == nullptr) {
        SQLITE_DLOG(kCloseNow, "No db name specified for close");
        return errorResult(kNoDatabasePath);
    }
    auto connection = openDBs.objectForKey(*name);
    if (!connection) {
        SQLITE_DLOG(kCloseNow, "close: db name was not open: {}", orv::boundedForLog(*name));
        return errorResult("INTERNAL PLUGIN ERROR: Specified db was not open");
    }
    SQLITE_DLOG(kCloseNow, "close db name: {}", orv::boundedForLog(*name));
    (*connection)->close();
    openDBs.removeObjectForKey(*name);
    return ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_OK, "DB closed");
}

ORVPluginResult SQLitePlugin::deleteDatabase(const Json& options) {
    const std::optional<std::string> name = optionalString(stringMember(options, "path"));
    if (!name) {
        SQLITE_DLOG(kDeleteNow, "No db name specified for delete");
        return errorResult(kNoDatabasePath);
    }
    auto file = databaseFile(appDBPaths, name, locationOf(options));
    const bool found = file && file->location->linkStatus(file->relative).ok();
    if (!found) {
        SQLITE_DLOG(kDeleteNow, "delete: db was not found: {}",
                    file ? orv::boundedForLog(file->path.string()) : "(null)");
        return errorResult("The database does not exist on that path");
    }
    SQLITE_DLOG(kDeleteNow, "delete full db path: {}", orv::boundedForLog(file->path.string()));
    // The connection goes first, so that nothing writes to the file (or its journal) once removed.
    if (auto connection = openDBs.objectForKey(*name)) {
        (*connection)->close();
        openDBs.removeObjectForKey(*name);
    }
    // Removed beneath the location: a link is removed itself, never followed; a folder is left.
    auto isFolder = [&](const std::string& relative) {
        auto st = file->location->linkStatus(relative);
        return st && S_ISDIR(st->st_mode);
    };
    if (!isFolder(file->relative)) {
        file->location->remove(file->relative).ok();
    }
    // A journal left behind would be replayed into a new database of the same name.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::string companion = file->relative + suffix;
        auto st = file->location->linkStatus(companion);
        if (st && S_ISREG(st->st_mode)) {
            file->location->remove(companion).ok();
        }
    }
    return ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_OK, "DB deleted");
}

void SQLitePlugin::echoStringValue(const ORVInvokedUrlCommand& command) {
    const Json* value = member(optionsOf(command), "value");
    std::string text = "(null)";
    if (value != nullptr) {
        text = value->is_string() ? value->get<std::string>()
                                  : value->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    SQLITE_DLOG(kEchoStringValue, "echo string value: {}", orv::boundedForLog(text));
    sendPluginResult(
        ORVPluginResult(ORVCommandStatus_OK, value != nullptr ? std::optional<Json>(*value) : std::nullopt),
        command.callbackId());
}

// --- Statements -----------------------------------------------------------------------------------

void SQLitePlugin::backgroundExecuteSqlBatch(const ORVInvokedUrlCommand& command) {
    dispatchBatch(command, false);
}
void SQLitePlugin::executeSqlBatchNow(const ORVInvokedUrlCommand& command) {
    dispatchBatch(command, true);
}

void SQLitePlugin::dispatchBatch(const ORVInvokedUrlCommand& command, bool wait) {
    const Json& options = optionsOf(command);
    const Json* dbargs = member(options, "dbargs");
    const std::optional<std::string> name =
        optionalString(dbargs != nullptr ? stringMember(*dbargs, "dbname") : nullptr);
    std::function<ORVPluginResult()> work;
    if (wait) {
        work = [this, &options] { return runBatch(options); };
    } else {
        // The command goes when the action returns: a queued batch keeps its own copy.
        work = [plugin = self(), options = std::make_shared<const Json>(options)] {
            return plugin->runBatch(*options);
        };
    }
    if (name) {
        runForDatabase(*name, std::move(work), command.callbackId(), wait);
    } else {
        runWithoutDatabase(std::move(work), command.callbackId(), wait);
    }
}

void SQLitePlugin::executeSql(const ORVInvokedUrlCommand& command) {
    const Json& options = optionsOf(command);
    const Json* dbargs = member(options, "dbargs");
    const Json* ex = member(options, "ex");
    sendPluginResult(
        executeSqlWithDict(ex != nullptr ? *ex : emptyObject(), dbargs != nullptr ? *dbargs : emptyObject()),
        command.callbackId());
}

ORVPluginResult SQLitePlugin::executeSqlWithDict(const Json& dict, const Json& dbargs) {
    const std::string* name = stringMember(dbargs, "dbname");
    std::optional<Outcome> outcome;
    std::string text;
    if (name == nullptr) {
        outcome = runStatement(dict, dbargs, text);
    } else {
        runOnQueue(
            *name, [&] { outcome = runStatement(dict, dbargs, text); }, true);
    }
    if (!outcome) {
        return errorResult("INTERNAL PLUGIN ERROR");
    }
    if (outcome->ok()) {
        return ORVPluginResult::resultWithStatusMessageAsJSONText(ORVCommandStatus_OK, std::move(text));
    }
    return outcomeResult(false, outcome->error());
}

ORVPluginResult SQLitePlugin::runBatch(const Json& options) {
    const Json* dbargs = member(options, "dbargs");
    const Json* executes = member(options, "executes");
    if (executes == nullptr) {
        return ORVPluginResult::resultWithStatusMessageAsArray(ORVCommandStatus_OK, Json::array());
    }
    if (!executes->is_array()) {
        return errorResult(kExecutesNotArray);
    }
    // The answer is written as JSON text straight away, in the form the entries' values would
    // serialise to: [{"type":"success","result":...} or {"type":"error","error":e,"result":e}, ...].
    std::string answer = "[";
    StatementCache cache;
    bool first = true;
    for (const Json& statement : *executes) {
        answer += first ? "" : ",";
        first = false;
        const std::size_t mark = answer.size();
        answer += R"({"type":"success","result":)";
        Outcome outcome =
            runStatement(statement, dbargs != nullptr ? *dbargs : emptyObject(), answer, &cache);
        if (!outcome) {
            answer.resize(mark);
            const std::string error = outcome.error().dump(-1, ' ', false, Json::error_handler_t::replace);
            answer += R"({"type":"error","error":)";
            answer += error;
            answer += R"(,"result":)";
            answer += error;
        }
        answer += '}';
    }
    answer += ']';
    return ORVPluginResult::resultWithStatusMessageAsJSONText(ORVCommandStatus_OK, std::move(answer));
}

SQLitePlugin::Outcome SQLitePlugin::runStatement(const Json& dict, const Json& dbargs, std::string& out,
                                                 StatementCache* cache) {
    const std::string* name = stringMember(dbargs, "dbname");
    if (name == nullptr) {
        return Json(kNoDatabasePath);
    }
    const Json* params = member(dict, "params");
    auto connection = openDBs.objectForKey(*name);
    if (!connection || (*connection)->handle() == nullptr) {
        return Json(kNotOpen);
    }
    const std::string* sql = stringMember(dict, "sql");
    if (sql == nullptr) {
        return Json(kNoSql);
    }
    if (params != nullptr && !params->is_array()) {
        return Json(kParamsNotArray);
    }
    return runOnConnection((*connection)->handle(), *sql, params, out, cache);
}

SQLitePlugin::Outcome SQLitePlugin::runOnConnection(sqlite3* db, const std::string& sql, const Json* params,
                                                    std::string& out, StatementCache* cache) {
    const sqlite3_int64 before = sqlite3_total_changes64(db);
    sqlite3_stmt* statement = cache != nullptr ? cache->find(db, sql) : nullptr;
    const bool cached = statement != nullptr;
    std::optional<Json> error;
    // {"rows":[...],"rowsAffected":n,"insertId":id}, written as text row by row.
    const std::size_t start = out.size();
    std::string& text = out;
    text += R"({"rows":[)";

    // Only the first statement of the text is compiled; a text without any leaves `statement` null.
    if (!cached &&
        (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK || statement == nullptr)) {
        error = captureSQLiteErrorFromDb(db);
    }
    if (!error && params != nullptr) {
        int index = 1;
        for (const Json& arg : *params) {
            if (bindStatement(statement, arg, index++) != SQLITE_OK) {
                error = captureSQLiteErrorFromDb(db);
                break;
            }
        }
    }
    if (!error) {
        // Column names are read once per statement: as JSON keys when they are distinct and valid,
        // else as the row dictionary's names (where a later column of a name replaces an earlier one).
        std::vector<std::optional<std::string>> names;
        std::vector<std::string> keys;
        bool namesRead = false;
        bool rowsAsText = true;
        bool firstRow = true;
        for (;;) {
            const int r = sqlite3_step(statement);
            if (r == SQLITE_ROW) {
                if (!namesRead) {
                    const int count = sqlite3_column_count(statement);
                    names.reserve(static_cast<std::size_t>(count));
                    for (int column = 0; column < count; ++column) {
                        const char* columnName = sqlite3_column_name(statement, column);
                        const std::size_t length = columnName != nullptr ? std::strlen(columnName) : 0;
                        if (columnName != nullptr &&
                            isValidUtf8(reinterpret_cast<const unsigned char*>(columnName), length)) {
                            names.emplace_back(std::string(columnName, length));
                        } else {
                            names.emplace_back(std::nullopt);
                            rowsAsText = false;
                        }
                    }
                    for (std::size_t i = 0; rowsAsText && i < names.size(); ++i) {
                        for (std::size_t k = 0; k < i; ++k) {
                            if (*names[k] == *names[i]) {
                                rowsAsText = false;
                            }
                        }
                    }
                    if (rowsAsText) {
                        for (const auto& name : names) {
                            std::string key;
                            appendJsonString(key, name->data(), name->size());
                            keys.push_back(std::move(key) + ':');
                        }
                    }
                    namesRead = true;
                }
                if (!firstRow) {
                    text += ',';
                }
                firstRow = false;
                if (rowsAsText) {
                    appendRowText(text, statement, keys);
                } else {
                    text += rowOf(statement, names).dump(-1, ' ', false, Json::error_handler_t::replace);
                }
            } else if (r == SQLITE_DONE) {
                const auto changes = static_cast<std::int32_t>(sqlite3_total_changes64(db) - before);
                text += R"(],"rowsAffected":)";
                appendJsonInteger(text, changes);
                const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
                if (changes > 0 && id != 0) {
                    text += R"(,"insertId":)";
                    appendJsonInteger(text, id);
                }
                text += '}';
                break;
            } else {
                error = captureSQLiteErrorFromDb(db);
                break;
            }
        }
    }
    if (statement != nullptr && (cached || (cache != nullptr && cache->keep(db, sql, statement)))) {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    } else {
        sqlite3_finalize(statement);
    }

    if (error) {
        out.resize(start);
        return std::move(*error);
    }
    return {};
}

int SQLitePlugin::bindStatement(sqlite3_stmt* statement, const Json& arg, int atIndex) {
    switch (arg.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return sqlite3_bind_null(statement, atIndex);
        case Json::value_t::number_integer:
            return sqlite3_bind_int64(statement, atIndex, arg.get<std::int64_t>());
        case Json::value_t::number_unsigned: {
            const auto value = arg.get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(INT64_MAX)) {
                return sqlite3_bind_int64(statement, atIndex, static_cast<sqlite3_int64>(value));
            }
            return sqlite3_bind_double(statement, atIndex, static_cast<double>(value));
        }
        case Json::value_t::number_float:
            return sqlite3_bind_double(statement, atIndex, arg.get<double>());
        case Json::value_t::boolean:
            return sqlite3_bind_double(statement, atIndex, arg.get<bool>() ? 1.0 : 0.0);
        case Json::value_t::string:
            return bindText(statement, atIndex, arg.get_ref<const std::string&>());
        case Json::value_t::binary:
            return bindBlob(statement, atIndex, arg.get_binary());
        case Json::value_t::object:
            if (auto bytes = byteBufferOf(arg)) {
                return bindBlob(statement, atIndex, *bytes);
            }
            [[fallthrough]];
        case Json::value_t::array:
            // Bound as its text: the compact JSON form.
            return bindText(statement, atIndex, arg.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    return sqlite3_bind_null(statement, atIndex);
}

Json SQLitePlugin::captureSQLiteErrorFromDb(sqlite3* db) {
    return Json{{"code", mapSQLiteErrorCode(sqlite3_errcode(db))},
                {"message", sanitizedUtf8(sqlite3_errmsg(db))}};
}

int SQLitePlugin::mapSQLiteErrorCode(int code) {
    switch (code) {
        case SQLITE_ERROR:
            return 5;  // syntax error
        case SQLITE_FULL:
            return 4;  // quota error
        case SQLITE_CONSTRAINT:
            return 6;  // constraint error
        default:
            return 0;  // unknown error
    }
}
