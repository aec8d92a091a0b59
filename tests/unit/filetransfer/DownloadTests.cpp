// Downloads: targets and their file systems, streaming into the file, progress and the length request,
// status codes, redirects, headers and cookies, failures of the server, the disk and TLS, and memory.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <thread>

#include "Platform/Core/Log.hpp"
#include "Platform/Core/NetworkSettings.hpp"
#include "tests/unit/filetransfer/RawHttpServer.hpp"
#include "tests/unit/filetransfer/TransferTestFixture.hpp"

namespace orv::test {
namespace {

namespace fs = std::filesystem;
using DownloadTest = TransferTest;

// download arguments: source, target, trust all hosts, id, headers
Json downloadArgs(const std::string& source, const std::string& target, Json headers = nullptr,
                  const std::string& id = "dl", bool trustAllHosts = false) {
    // The array order is not the helper's parameter order: the trust flag goes third and the id
    // fourth, with the headers last. Without headers the last element is JSON null.
    return Json::array({source, target, trustAllHosts, id, headers});
}

// Fills the buffer by a fixed formula, so a wrong or displaced piece shows up in a comparison.
// Index 0 gives 'a', 1 gives 'h' and 4 gives 28 % 26 = 2, so 'c'. The i / 251 term shifts the
// sequence one letter further every 251 bytes, so it does not simply repeat every 26. A chunk
// displaced by 64 KiB is off by 9 or 10 letters and cannot match by chance.
std::string pattern(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        content[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return content;
}

TEST_F(DownloadTest, WritesTheFileAndAnswersItsEntryForEveryTargetForm) {
    const std::string content = pattern(700 * 1024);
    server.Get("/data", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(content, "application/octet-stream");
    });
    std::string doubled = (documents() / "dl" / "a.bin").string();
    // The search resumes at at + 2, behind the pair just written; at + 1 would find the second
    // slash again and never end. "/a/b" becomes "//a/b", then "//a//b".
    for (auto at = doubled.find('/'); at != std::string::npos; at = doubled.find('/', at + 2)) {
        doubled.replace(at, 1, "//");
    }
    struct Case {
        const char* name;
        std::string target;
        fs::path file;
        std::string fileSystem;
        std::string fullPath;
    };
    // The expected fullPath counts from the root of the file system, so documents() / "dl" /
    // "a.bin" is answered as "/dl/a.bin", without the doubled slashes of the input.
    const std::vector<Case> cases = {
        {"local path written with doubled slashes", doubled, documents() / "dl" / "a.bin", "persistent",
         "/dl/a.bin"},
        {"file URL", Url::fileUrl(documents() / "dl" / "b.bin").absoluteString(),
         documents() / "dl" / "b.bin", "persistent", "/dl/b.bin"},
        {"filesystem URL", "orvfile://localhost/persistent/dl/c.bin", documents() / "dl" / "c.bin",
         "persistent", "/dl/c.bin"},
        {"folders that do not exist yet", "orvfile://localhost/temporary/new/deep/d.bin",
         container->tmp() / "new" / "deep" / "d.bin", "temporary", "/new/deep/d.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Uses start and finalResult instead of run because the id is needed again below to fetch
        // the progress events of this transfer.
        const std::string id = start("download", downloadArgs(serverUrl("/data"), c.target));
        const auto result = finalResult(id);
        ASSERT_EQ(result.status, ORVCommandStatus_OK) << (result.message ? result.message->dump() : "");
        EXPECT_EQ((*result.message)["isFile"], true);
        EXPECT_EQ((*result.message)["filesystemName"], c.fileSystem);
        EXPECT_EQ((*result.message)["fullPath"], c.fullPath);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 700 KiB strings, as
        // EXPECT_EQ would.
        EXPECT_TRUE(readFile(c.file) == content);

        const auto events = progressEvents(id);
        ASSERT_FALSE(events.empty());
        // Together with the strict EXPECT_GT below, starting at 0 rejects an event with nothing
        // loaded as well as two events in a row with the same count.
        std::int64_t previous = 0;
        for (const auto& e : events) {
            EXPECT_EQ(e["lengthComputable"], true);
            EXPECT_EQ(e["total"], content.size());
            EXPECT_GT(e["loaded"].get<std::int64_t>(), previous);
            previous = e["loaded"].get<std::int64_t>();
        }
        // The last event must report the full 716800 bytes, so progress may not stop short of the
        // end even though the number of events is left open.
        EXPECT_EQ(events.back()["loaded"], content.size());
    }
    // Checked over the whole container, since the cases write below both documents() and tmp().
    EXPECT_TRUE(partialFiles(container->root()).empty());
    EXPECT_TRUE(transfer->activeTransferIds().empty());
}

TEST_F(DownloadTest, AnExistingFileIsReplacedOnSuccessAndKeptWhenTheDownloadFails) {
    const auto target = dir.write("container/Documents/keep.bin", "old contents");
    RawHttpServer cutShort([](const std::string&) {
        // The header promises 100000 bytes but only 40000 follow before the connection closes. The
        // client has therefore seen status 200 and part of a body when the transfer fails, which
        // is why code 3 comes with http_status 200 below.
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n") +
               std::string(40000, 'x');
    });
    const auto failed = run("download", downloadArgs(cutShort.url("/cut"), target.string()));
    EXPECT_EQ(failed.status, ORVCommandStatus_ERROR);
    EXPECT_EQ((*failed.message)["code"], 3);
    EXPECT_EQ((*failed.message)["http_status"], 200);
    // Holds only if the existing file is neither truncated nor overwritten while the body is still
    // arriving; the replacement may happen only once the body is complete.
    EXPECT_EQ(readFile(target), "old contents");
    EXPECT_TRUE(partialFiles(container->root()).empty());

    server.Get("/new",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("new", "text/plain"); });
    EXPECT_EQ(run("download", downloadArgs(serverUrl("/new"), target.string())).status, ORVCommandStatus_OK);
    EXPECT_EQ(readFile(target), "new");
}

TEST_F(DownloadTest, StatusErrorsMapToTheirCodesWithTheBodyAndLeaveNoFile) {
    // One route serves all the cases: the digits captured from the path become the status of the
    // answer, so "/status/404" answers 404 with the body "reason 404".
    server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        // A 304 answer carries no body in HTTP, hence the empty body expected for it in the table.
        if (res.status != 304) {
            res.set_content("reason " + std::string(req.matches[1]), "text/plain");
        }
    });
    struct Case {
        int status;
        int code;
        std::string body;
    };
    // 404 and 304 have codes of their own, 1 and 5; 500 and 403 stand for the statuses that share
    // code 3.
    for (const auto& c : std::vector<Case>{
             {404, 1, "reason 404"}, {304, 5, ""}, {500, 3, "reason 500"}, {403, 3, "reason 403"}}) {
        SCOPED_TRACE(c.status);
        const std::string source = serverUrl("/status/" + std::to_string(c.status));
        const auto result = run("download", downloadArgs(source, "orvfile://localhost/persistent/s.bin"));
        EXPECT_EQ(result.status, ORVCommandStatus_ERROR);
        // Compares the whole object, so an added or missing key fails the test too. Source and
        // target have to come back exactly as they were passed in.
        EXPECT_EQ(*result.message, Json({{"code", c.code},
                                         {"source", source},
                                         {"target", "orvfile://localhost/persistent/s.bin"},
                                         {"http_status", c.status},
                                         {"body", c.body}}));
        EXPECT_TRUE(filesIn(documents()).empty());
    }
}

TEST_F(DownloadTest, RedirectsAreFollowedToHttpOnly) {
    server.Get("/data", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("moved", "text/plain");
    });
    server.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/data"); });
    // An http answer that points to a local file. Following it would copy secret.txt into the
    // target, so this redirect has to end the transfer instead.
    server.Get("/to-file", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(Url::fileUrl(root / "secret.txt").absoluteString());
    });
    dir.write("secret.txt", "secret");

    EXPECT_EQ(
        run("download", downloadArgs(serverUrl("/moved"), "orvfile://localhost/persistent/m.txt")).status,
        ORVCommandStatus_OK);
    EXPECT_EQ(readFile(documents() / "m.txt"), "moved");

    const auto refused =
        run("download", downloadArgs(serverUrl("/to-file"), "orvfile://localhost/persistent/f.txt"));
    EXPECT_EQ(refused.status, ORVCommandStatus_ERROR);
    // The refusal happens after a request was made, so it counts as a connection failure with code
    // 3 and not as the code 2 given to a file URL passed directly as the source.
    EXPECT_EQ((*refused.message)["code"], 3);
    EXPECT_FALSE(fs::exists(documents() / "f.txt"));
}

TEST_F(DownloadTest, WithoutALengthProgressWaitsForTheLengthRequest) {
    const std::string content = pattern(512 * 1024);
    std::mutex mutex;
    std::condition_variable headSeen;
    bool head = false;
    // The same route receives the download itself and the separate HEAD request for the length, so
    // the handler tells them apart by the method.
    server.Get("/stream", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "HEAD") {
            // With a compressed encoding the stated length would count compressed bytes and could
            // not be compared with the bytes written to the file.
            EXPECT_EQ(req.get_header_value("Accept-Encoding"), "identity");
            res.set_content(content, "application/octet-stream");
            // The flag is set under the lock, so the waiting provider cannot miss the notification
            // between testing the flag and going to sleep.
            std::lock_guard lock(mutex);
            head = true;
            headSeen.notify_all();
            return;
        }
        res.set_chunked_content_provider(
            "application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
                // The provider is called again and again with the number of bytes sent so far. The
                // first 64 KiB go out at once, so the client receives data while the length is
                // still unknown. The 512 KiB make eight chunks, and a ninth call at offset 524288
                // ends the stream.
                if (offset == 0) {
                    sink.write(content.data(), 64 * 1024);
                    return true;
                }
                {
                    // The rest only once the length request has been answered, and slowly enough for
                    // the client to have read that answer before the last byte arrives.
                    std::unique_lock lock(mutex);
                    // The predicate makes the wait return at once when the length request came
                    // first. The limit of 5 seconds keeps the server thread from blocking for good
                    // if no such request arrives.
                    headSeen.wait_for(lock, std::chrono::seconds(5), [&] { return head; });
                }
                // Only the second chunk, at offset 65536, takes the long pause; the later calls
                // are spaced by the 20 ms below.
                if (offset == 64 * 1024) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (offset < content.size()) {
                    sink.write(content.data() + offset,
                               std::min<std::size_t>(64 * 1024, content.size() - offset));
                } else {
                    sink.done();
                }
                return true;
            });
    });
    const std::string id =
        start("download", downloadArgs(serverUrl("/stream"), "orvfile://localhost/persistent/s.bin"));
    ASSERT_EQ(finalResult(id).status, ORVCommandStatus_OK);
    EXPECT_TRUE(readFile(documents() / "s.bin") == content);
    const auto events = progressEvents(id);
    ASSERT_FALSE(events.empty());
    // No event may have been sent while the length was unknown: even the first one must carry the
    // total learned from the HEAD answer.
    for (const auto& e : events) {
        EXPECT_EQ(e["lengthComputable"], true);
        EXPECT_EQ(e["total"], content.size());
    }
    EXPECT_EQ(events.back()["loaded"], content.size());
}

TEST_F(DownloadTest, WhenTheLengthRequestStatesNoLengthEitherNoProgressIsSent) {
    const std::string content = pattern(300 * 1024);
    // The handler refers to content, which is declared before the server and therefore destroyed
    // after it.
    RawHttpServer raw([&](const std::string& request) {
        if (request.starts_with("HEAD ")) {
            return std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        }
        // With neither a length nor chunks, the closing of the connection is the only mark of the
        // end. The transfer must take it as success, unlike a close that comes before a stated
        // length is reached.
        return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + content;  // ends when the connection closes
    });
    const std::string id =
        start("download", downloadArgs(raw.url("/n"), "orvfile://localhost/persistent/n.bin"));
    ASSERT_EQ(finalResult(id).status, ORVCommandStatus_OK);
    EXPECT_TRUE(readFile(documents() / "n.bin") == content);
    EXPECT_TRUE(progressEvents(id).empty());
}

TEST_F(DownloadTest, PageHeadersAndTheSharedCookieJarGoWithTheRequest) {
    server.Get("/login", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "session=abc; Path=/");
        res.set_content("in", "text/plain");
    });
    server.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
        // The separators keep a missing header visible as an empty field, so one comparison covers
        // both which headers were sent and which were not.
        res.set_content(req.get_header_value("Cookie") + "|" + req.get_header_value("X-Token") + "|" +
                            req.get_header_value("X-Requested-With") + "|" +
                            req.get_header_value("User-Agent"),
                        "text/plain");
    });
    const std::string target = "orvfile://localhost/persistent/echo.txt";
    ASSERT_EQ(run("download", downloadArgs(serverUrl("/login"), target)).status, ORVCommandStatus_OK);
    ASSERT_EQ(run("download", downloadArgs(serverUrl("/echo"), target, {{"X-Token", "t1"}})).status,
              ORVCommandStatus_OK);
    EXPECT_EQ(readFile(documents() / "echo.txt"), "session=abc|t1|XMLHttpRequest|Orvanta-Test");
    const auto jar = container->library() / "Cookies" / "cookies.txt";
    // The jar is a text file in which a tab separates the cookie's name from its value.
    EXPECT_NE(readFile(jar).find("session\tabc"), std::string::npos);

    // A new plugin (the next run of the application) reads the jar.
    transfer =
        std::static_pointer_cast<ORVFileTransfer>(makeWiredPlugin("ORVFileTransfer", delegate, context()));
    ASSERT_EQ(run("download", downloadArgs(serverUrl("/echo"), target)).status, ORVCommandStatus_OK);
    // The cookie survives the change of plugin through the jar, while the X-Token field is empty
    // because page headers belong only to the request they were passed with.
    EXPECT_EQ(readFile(documents() / "echo.txt"), "session=abc||XMLHttpRequest|Orvanta-Test");

    // The "never" policy keeps cookies out of the requests.
    NetworkSettings::shared().setCookieAcceptPolicy(CookieAcceptPolicy::Never);
    const auto restored = run("download", downloadArgs(serverUrl("/echo"), target));
    // The settings object is shared by the process, so the policy is put back before the first
    // assertion. A failing ASSERT leaves the test function at once and would otherwise carry
    // "never" into later tests.
    NetworkSettings::shared().setCookieAcceptPolicy(CookieAcceptPolicy::OnlyFromMainDocumentDomain);
    ASSERT_EQ(restored.status, ORVCommandStatus_OK);
    EXPECT_EQ(readFile(documents() / "echo.txt"), "||XMLHttpRequest|Orvanta-Test");
}

TEST_F(DownloadTest, ServerFailuresAnswerCode3AndLeaveNoFile) {
    // A port nobody listens on.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which lets the system choose a free one.
    // getsockname then reads it back, and closing the socket leaves the port without a listener.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
    ::close(probe);

    RawHttpServer silent([](const std::string&) { return std::nullopt; });
    RawHttpServer cutShort([](const std::string&) {
        return "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\nConnection: close\r\n\r\n" +
               std::string(200000, 'x');
    });
    // The status line and headers arrive complete but none of the 10 promised bytes do, so even an
    // empty body counts as cut short.
    RawHttpServer headerOnly([](const std::string&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n");
    });
    // Keeps the silent server's case short. The value is set on the plugin, so it applies to all
    // the cases below.
    transfer->timeoutInterval = 1;
    struct Case {
        const char* name;
        std::string source;
        int httpStatus;
    };
    // The expected status tells how far the exchange got: 0 when no answer header arrived, 200
    // when the header came and only the body failed.
    const std::vector<Case> cases = {
        {"connection refused", refused, 0},
        {"no answer (timeout)", silent.url("/hang"), 0},
        {"closed in the middle of the body", cutShort.url("/cut"), 200},
        {"closed before the body", headerOnly.url("/empty"), 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so the message must come from this transfer and not from an
        // earlier one.
        CapturedLog log;
        const auto result = run("download", downloadArgs(c.source, "orvfile://localhost/persistent/f.bin"));
        EXPECT_EQ(result.status, ORVCommandStatus_ERROR);
        EXPECT_EQ((*result.message)["code"], 3);
        EXPECT_EQ((*result.message)["http_status"], c.httpStatus);
        EXPECT_TRUE(log.containsPart("File Transfer Error: "));
        EXPECT_TRUE(filesIn(documents()).empty());
        EXPECT_TRUE(transfer->activeTransferIds().empty());
    }
}

TEST_F(DownloadTest, SourcesAndTargetsOutsideTheRulesAreRefusedBeforeAnyRequest) {
    // Atomic because the logger runs on the server's threads while the test thread reads the
    // count.
    std::atomic<int> requests = 0;
    server.set_logger([&](const httplib::Request&, const httplib::Response&) { ++requests; });
    const std::string ok = serverUrl("/data");
    const std::string target = "orvfile://localhost/persistent/x.bin";
    struct Case {
        const char* name;
        Json arguments;
    };
    // Each case spoils a single argument and keeps the others valid, so a refusal can only be due
    // to the part named in the case.
    const std::vector<Case> cases = {
        {"relative target", downloadArgs(ok, "x.bin")},
        {"target path outside every file system", downloadArgs(ok, (root / "outside.bin").string())},
        {"target file URL outside every file system",
         downloadArgs(ok, Url::fileUrl(root / "outside.bin").absoluteString())},
        {"target in a read-only file system", downloadArgs(ok, "orvfile://localhost/bundle/x.bin")},
        {"target in an unknown file system", downloadArgs(ok, "orvfile://localhost/nowhere/x.bin")},
        {"target that is a file system's root", downloadArgs(ok, "orvfile://localhost/persistent/")},
        {"target of another scheme", downloadArgs(ok, "http://127.0.0.1/x.bin")},
        {"target in the photo library", downloadArgs(ok, "assets-library://asset/x.bin")},
        {"no target", Json::array({ok, nullptr, false, "dl", nullptr})},
        {"file source", downloadArgs(Url::fileUrl(root / "outside.bin").absoluteString(), target)},
        {"ftp source", downloadArgs("ftp://127.0.0.1/x", target)},
        {"source that does not parse", downloadArgs("::", target)},
        {"header value with a line break", downloadArgs(ok, target, {{"X-A", "1\r\nHost: evil"}})},
        {"header name that is not a token", downloadArgs(ok, target, {{"Bad Name", "1"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run("download", c.arguments);
        EXPECT_EQ(result.status, ORVCommandStatus_ERROR);
        ASSERT_TRUE(result.message);
        EXPECT_EQ((*result.message)["code"], 2);
        // The source comes back verbatim even where it does not parse, as with "::".
        EXPECT_EQ((*result.message)["source"], c.arguments[0]);
    }
    // Checked once after the loop, so it covers every case above.
    EXPECT_EQ(requests.load(), 0);
    EXPECT_FALSE(fs::exists(root / "outside.bin"));
    EXPECT_FALSE(fs::exists(root / "App.app" / "x.bin"));

    CapturedLog log;
    run("download", downloadArgs(ok, "x.bin"));
    // The log texts for a bad target and a bad server URL differ in their wording and are matched
    // literally, so changing either message in the plugin means changing it here.
    EXPECT_TRUE(log.contains("File Tranfer Error: Invalid target URL x.bin"));
    run("download", downloadArgs("::", target));
    EXPECT_TRUE(log.contains("File Transfer Error: Invalid server URL ::"));
}

TEST_F(DownloadTest, AFailedWriteEndsWithAnErrorAndNoPartialFile) {
    // Four times the file size limit set below, so the write fails while the body is still
    // arriving.
    const std::string content = pattern(4 * 1024 * 1024);
    server.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(content, "application/octet-stream");
    });
    // Files of this process may not grow beyond 1 MiB: the write past it fails as a full disk would.
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // By default SIGXFSZ ends the process. With the signal ignored, the write returns an error
    // instead, so this must come before the limit is lowered.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // Only the soft limit is lowered; an unprivileged process can raise it again up to the
    // unchanged hard limit.
    limited.rlim_cur = 1024 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    const auto result =
        run("download", downloadArgs(serverUrl("/big"), "orvfile://localhost/persistent/big.bin"));
    ::setrlimit(RLIMIT_FSIZE, &previous);
    // The limit is lifted before the handler returns, so no write can meet the limit with the
    // default action in place. Both are restored before the expectations, since they affect the
    // whole process.
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(result.status, ORVCommandStatus_IO_EXCEPTION);
    EXPECT_EQ((*result.message)["code"], 1);
    // The server had already answered properly; the failure is a local one, so 200 is reported
    // along with the I/O status.
    EXPECT_EQ((*result.message)["http_status"], 200);
    EXPECT_EQ((*result.message)["body"], "Could not write to target file: File too large");
    EXPECT_TRUE(filesIn(documents()).empty());
    EXPECT_TRUE(transfer->activeTransferIds().empty());
}

TEST_F(DownloadTest, TargetPreparationFailureAnswersIOExceptionWithTheMessage) {
    // An ordinary file where the target needs a folder makes creating the path fail, while the
    // folder named folder.bin below makes only the last step, creating the target file, fail.
    dir.write("container/Documents/blocker", "a file where a folder is needed");
    fs::create_directories(documents() / "folder.bin");
    server.Get("/data",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    const auto underFile =
        run("download", downloadArgs(serverUrl("/data"), "orvfile://localhost/persistent/blocker/x.bin"));
    EXPECT_EQ(underFile.status, ORVCommandStatus_IO_EXCEPTION);
    EXPECT_EQ((*underFile.message)["code"], 1);
    // Only the beginning is compared, because the text after it describes the particular error.
    EXPECT_TRUE((*underFile.message)["body"].get<std::string>().starts_with(
        "Could not create path to save downloaded file: "));

    const auto ontoFolder =
        run("download", downloadArgs(serverUrl("/data"), "orvfile://localhost/persistent/folder.bin"));
    EXPECT_EQ(ontoFolder.status, ORVCommandStatus_IO_EXCEPTION);
    EXPECT_EQ((*ontoFolder.message)["body"], "Could not create target file");
    // The folder in the way must be left alone, not removed to make room for the file.
    EXPECT_TRUE(fs::is_directory(documents() / "folder.bin"));
    EXPECT_TRUE(partialFiles(documents()).empty());
}

// A self-signed certificate for 127.0.0.1, written as PEM files.
void writeSelfSignedCertificate(const fs::path& certificate, const fs::path& key) {
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    X509* x509 = X509_new();
    // Version numbers count from zero in the certificate, so 2 means X.509 version 3.
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    // The two offsets are seconds from now: the certificate is valid from this moment for 3600
    // seconds, one hour.
    X509_gmtime_adj(X509_getm_notBefore(x509), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
    X509_set_pubkey(x509, pkey);
    // This pointer belongs to the certificate, so the entry added through it changes the
    // certificate directly and the name is not freed separately.
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // Using the subject as the issuer makes the certificate self-signed. The signature covers
    // these fields, so signing has to come after all of them are set.
    X509_set_issuer_name(x509, name);
    X509_sign(x509, pkey, EVP_sha256());
    FILE* out = std::fopen(certificate.c_str(), "w");
    PEM_write_X509(out, x509);
    std::fclose(out);
    out = std::fopen(key.c_str(), "w");
    // Without a cipher the key is written unencrypted, so the server can load it without a
    // passphrase.
    PEM_write_PrivateKey(out, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    // The certificate holds its own reference to the key, so both objects still have to be freed
    // here.
    X509_free(x509);
    EVP_PKEY_free(pkey);
}

TEST_F(DownloadTest, AnUntrustedCertificateFailsTheTransferWhateverTrustAllHostsSays) {
    writeSelfSignedCertificate(root / "cert.pem", root / "key.pem");
    httplib::SSLServer secure((root / "cert.pem").c_str(), (root / "key.pem").c_str());
    ASSERT_TRUE(secure.is_valid());
    secure.Get("/data",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    // Binding before the thread starts makes the port known here, in time to build the source URL.
    const int port = secure.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { secure.listen_after_bind(); });
    while (!secure.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string source = "https://127.0.0.1:" + std::to_string(port) + "/data";
    // Both values must give the same failure: the flag has no influence on the certificate check.
    for (const bool trustAllHosts : {false, true}) {
        SCOPED_TRACE(trustAllHosts);
        const auto result = run("download", downloadArgs(source, "orvfile://localhost/persistent/tls.bin",
                                                         nullptr, "tls", trustAllHosts));
        EXPECT_EQ(result.status, ORVCommandStatus_ERROR);
        EXPECT_EQ((*result.message)["code"], 3);
        // The TLS handshake fails before any HTTP answer, so there is no status to report.
        EXPECT_EQ((*result.message)["http_status"], 0);
        EXPECT_FALSE(fs::exists(documents() / "tls.bin"));
    }
    // listen_after_bind returns only once the server is stopped, so stop has to come before join.
    // The loop above uses EXPECT and not ASSERT, because leaving the function with the thread
    // still joinable would end the process.
    secure.stop();
    thread.join();
}

// Peak resident memory of the process in KiB, after resetting the peak to the current size.
long resetPeakResidentKiB() {
    // Writing 5 to clear_refs makes the kernel reset the peak. The temporary stream is closed at
    // the end of this statement, so the reset is done before the status file is read.
    std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            // Skips the six characters of "VmHWM:"; stol then passes over the blanks and stops at
            // the unit, so "VmHWM:   12345 kB" gives 12345.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Reads the peak without resetting it, so the difference from the value of resetPeakResidentKiB is
// the growth since that call.
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

TEST_F(DownloadTest, A200MiBDownloadStreamsToDiskWithFlatMemory) {
    constexpr std::size_t kSize = 200u * 1024 * 1024;
    // The server runs in the same process as the client, so the 200 MiB are served from this one
    // repeated block; building the whole body would count towards the measured memory.
    const std::string block = pattern(64 * 1024);
    server.Get("/huge", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kSize, "application/octet-stream",
                                 [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     // Continues inside the block wherever the last write ended.
                                     // Offset 100000 gives 34464, so 31072 bytes go out and the
                                     // next call starts at 131072, the beginning of a block again.
                                     // The minimum with length keeps the last write within kSize.
                                     const std::size_t at = offset % block.size();
                                     sink.write(block.data() + at, std::min(length, block.size() - at));
                                     return true;
                                 });
    });
    const long before = resetPeakResidentKiB();
    const auto result =
        run("download", downloadArgs(serverUrl("/huge"), "orvfile://localhost/persistent/huge.bin"));
    // Taken before the file is read back, so the checks below do not count towards the peak. The
    // division turns KiB into whole MiB.
    const long growthMiB = (peakResidentKiB() - before) / 1024;
    ASSERT_EQ(result.status, ORVCommandStatus_OK);
    EXPECT_EQ(fs::file_size(documents() / "huge.bin"), kSize);
    std::ifstream in(documents() / "huge.bin", std::ios::binary);
    // Only the first 64 KiB are compared; the rest of the file is covered by its size alone.
    std::string first(block.size(), '\0');
    in.read(first.data(), static_cast<std::streamsize>(first.size()));
    EXPECT_TRUE(first == block);
    RecordProperty("peak_rss_growth_mib", std::to_string(growthMiB));
#if defined(__SANITIZE_ADDRESS__)
    // Skipping comes last, so the status, size and content checks have already run and the growth
    // is already recorded as a property.
    GTEST_SKIP() << "the sanitizer's own allocations make resident memory no measure here (growth "
                 << growthMiB << " MiB)";
#else
    // The limit is far below the 200 MiB transferred, so holding the body in memory on either side
    // would exceed it, while ordinary buffers fit.
    EXPECT_LT(growthMiB, 32) << "peak resident memory grew by " << growthMiB << " MiB for a 200 MiB download";
#endif
}

}  // namespace
}  // namespace orv::test
