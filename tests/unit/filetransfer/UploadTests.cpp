// Uploads: the request on the wire (multipart layout, raw bodies, headers, cookies, methods), the
// sources it reads, progress and results, and the refusals that send nothing.

#include <gtest/gtest.h>

#include "Platform/Core/Log.hpp"
#include "tests/unit/filetransfer/RawHttpServer.hpp"
#include "tests/unit/filetransfer/TransferTestFixture.hpp"

namespace orv::test {
namespace {

using UploadTest = TransferTest;

// Shared by the expected multipart bodies and by the refusal case that plants it inside a
// parameter value, so both use the very text the upload sends.
const std::string kBoundary = "+++++org.ostrel.orvanta.formBoundary";

// Content-Length is computed from the body's bytes, so a body with non-ASCII bytes is announced
// correctly. Each text passed as extraHeaders must end with its own CRLF, because it is pasted
// directly in front of the Connection line.
std::string okReply(const std::string& body, const std::string& status = "200 OK",
                    const std::string& extraHeaders = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extraHeaders + "Connection: close\r\n\r\n" + body;
}

// upload arguments: source, server, field, file name, type, params, trust all, chunked, headers, id, method
Json uploadArgs(const std::string& source, const std::string& server, Json params = nullptr,
                bool chunked = true, Json headers = nullptr, Json method = nullptr,
                const std::string& id = "up") {
    // Order matters: RefusalsAnswerOnceAndSendNothing reads the server back from index 1 and
    // overwrites the file name at index 3. A null method goes out as POST, as the multipart test
    // shows, and the default id is reused by successive uploads, which works because each has
    // ended before the next starts.
    return Json::array(
        {source, server, "file", "a.txt", "text/plain", params, false, chunked, headers, id, method});
}

// One file content, "abc", is sent from five kinds of source, and the request must be byte for
// byte the same each time, whatever the chunked flag says.
TEST_F(UploadTest, MultipartBodyHasTheExactLayoutForEverySourceForm) {
    RawHttpServer raw([](const std::string&) { return okReply("ok"); });
    const auto local = dir.write("container/Documents/up/a.txt", "abc");
    // Each entry tries one rule: the number becomes the text 42, null and the nested object give
    // no part, __cookie moves to the Cookie header, the quote in a name is escaped as %22, and
    // line breaks inside a value stay as they are. The remaining parts keep the order given here,
    // so "note" comes after the name with the quote.
    const Json params = Json::object({{"k", "v"},
                                      {"n", 42},
                                      {"gone", nullptr},
                                      {"nested", {{"x", 1}}},
                                      {"__cookie", "sid=7"},
                                      {"q\"uote", "x"},
                                      {"note", "a textarea's\r\ntext\n"}});
    // Every part's content is followed by CRLF before the next boundary, which is why "note" ends
    // in \n and then \r\n. The file part comes last and is the one part with its own type and
    // length; the final boundary carries two more dashes.
    const std::string expected =
        "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n" + "--" + kBoundary +
        "\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n42\r\n" + "--" + kBoundary +
        "\r\nContent-Disposition: form-data; name=\"q%22uote\"\r\n\r\nx\r\n" + "--" + kBoundary +
        "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\na textarea's\r\ntext\n\r\n" + "--" +
        kBoundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
        "Content-Type: text/plain\r\nContent-Length: 3\r\n\r\nabc\r\n--" +
        kBoundary + "--\r\n";
    struct Case {
        const char* name;
        std::string source;
        bool chunked;
    };
    // The line break in "YW\nJj" is dropped before decoding, which leaves YWJj, that is "abc".
    // This lets one expected body and one file length of 3 serve all the cases.
    const std::vector<Case> cases = {
        {"filesystem URL", "orvfile://localhost/persistent/up/a.txt", true},
        {"local path", local.string(), true},
        {"file URL, not chunked", Url::fileUrl(local).absoluteString(), false},
        {"data URL (characters outside Base64 skipped)", "data:text/plain;base64,YW\nJj", true},
        {"data URL, not chunked", "data:text/plain;base64,YWJj", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run("upload", uploadArgs(c.source, raw.url("/up"), params, c.chunked));
        ASSERT_EQ(result.status, ORVCommandStatus_OK) << result.message->dump();
        // The cases share one server, so the newest recorded request belongs to the upload that
        // has just finished.
        const std::string request = raw.requests().back();
        EXPECT_TRUE(request.starts_with("POST /up HTTP/1.1\r\n")) << request;
        EXPECT_EQ(RawHttpServer::bodyOf(request), expected);
        // The total length is announced for chunked and unchunked uploads alike. It covers the
        // whole form, boundaries included, not just the three bytes of the file.
        EXPECT_EQ(RawHttpServer::headerOf(request, "Content-Length"), std::to_string(expected.size()));
        EXPECT_EQ(RawHttpServer::headerOf(request, "Content-Type"),
                  "multipart/form-data; boundary=" + kBoundary);
        EXPECT_EQ(RawHttpServer::headerOf(request, "Cookie"), "sid=7");
        EXPECT_EQ(RawHttpServer::headerOf(request, "X-Requested-With"), "XMLHttpRequest");
        EXPECT_EQ(RawHttpServer::headerOf(request, "User-Agent"), "Orvanta-Test");
        // An Expect header would ask the server for an interim answer before the body is sent; the
        // upload has to go out without one.
        EXPECT_EQ(RawHttpServer::headerOf(request, "Expect"), std::nullopt);
    }
    EXPECT_TRUE(transfer->activeTransferIds().empty());
}

// A content type among the page's headers, here in lower case, turns the form off: the body is
// then the source's bytes alone, without boundaries or part headers.
TEST_F(UploadTest, ContentTypeHeaderSendsTheRawBytesWithThePageHeadersAndMethod) {
    RawHttpServer raw(
        [](const std::string&) { return okReply("caf\xE9", "201 Created", "X-Reply: yes\r\n"); });
    // Null becomes the text "null", the number its digits, and the array a comma-separated list
    // without its object element. A header whose whole value is an object is left out, and the
    // page's X-Requested-With replaces the default XMLHttpRequest.
    const Json headers = Json::object({{"content-type", "application/octet-stream"},
                                       {"X-Null", nullptr},
                                       {"X-Pair", {"a", "b", Json::object()}},
                                       {"X-Num", 7},
                                       {"X-Requested-With", "mine"},
                                       {"X-Skipped", Json::object({{"a", 1}})}});
    const auto result =
        run("upload", uploadArgs("data:;base64,AAEC/w==", raw.url("/put"), nullptr, true, headers, "PUT"));
    ASSERT_EQ(result.status, ORVCommandStatus_OK);
    const std::string request = raw.requests().back();
    EXPECT_TRUE(request.starts_with("PUT /put HTTP/1.1\r\n")) << request;
    // The length 4 is given explicitly because the first byte is NUL; built from the literal
    // alone, the expected string would be empty.
    EXPECT_EQ(RawHttpServer::bodyOf(request), std::string("\x00\x01\x02\xFF", 4));
    EXPECT_EQ(RawHttpServer::headerOf(request, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(RawHttpServer::headerOf(request, "Content-Length"), "4");
    EXPECT_EQ(RawHttpServer::headerOf(request, "X-Null"), "null");
    EXPECT_EQ(RawHttpServer::headerOf(request, "X-Pair"), "a,b");
    EXPECT_EQ(RawHttpServer::headerOf(request, "X-Num"), "7");
    EXPECT_EQ(RawHttpServer::headerOf(request, "X-Requested-With"), "mine");
    EXPECT_EQ(RawHttpServer::headerOf(request, "X-Skipped"), std::nullopt);

    const Json& answer = *result.message;
    EXPECT_EQ(answer["responseCode"], 201);
    EXPECT_EQ(answer["response"], "caf\u00e9");  // not UTF-8: read as ISO 8859-1
    EXPECT_EQ(answer["headers"]["X-Reply"], "yes");
    // The response counts as the four bytes received (c, a, f, E9), not as the five bytes its text
    // takes once converted to UTF-8.
    EXPECT_EQ(answer["bytesSent"], 4 + 4);  // body written plus response bytes received
}

TEST_F(UploadTest, LargeFileStreamsWithProgressAndArrivesWhole) {
    // The 17 extra bytes keep the size off any round block size, so the last read is a short one
    // and the handling of a partial block is tested too.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // The first term runs through all 256 byte values before it repeats, and the second
        // changes every 2048 bytes. Neighbouring blocks therefore differ, and a block sent twice
        // or out of step shows up in the comparison.
        content[i] = static_cast<char>((i * 131) ^ (i >> 11));
    }
    dir.write("container/Documents/big.bin", content);
    std::string received;
    // The handler runs on the server's side and fills a local variable by reference. The test
    // reads it only after the final result, when the answer has already come back.
    server.Post("/big", [&](const httplib::Request& req, httplib::Response& res) {
        received = req.body;
        res.set_content("stored", "text/plain");
    });
    // Started and awaited in two steps, not through run(), because the callback id is needed
    // afterwards to look up the progress events.
    const std::string id =
        start("upload", uploadArgs("orvfile://localhost/persistent/big.bin", serverUrl("/big"), nullptr, true,
                                   {{"Content-Type", "application/x-test"}}));
    const auto result = finalResult(id);
    ASSERT_EQ(result.status, ORVCommandStatus_OK);
    // Compared inside EXPECT_TRUE so that a mismatch prints the received size and not megabytes of
    // binary data.
    EXPECT_TRUE(received == content) << "received " << received.size() << " bytes";
    // The 6 is the length of the answer "stored", which is counted on top of the file.
    EXPECT_EQ((*result.message)["bytesSent"], content.size() + 6);

    const auto events = progressEvents(id);
    ASSERT_FALSE(events.empty());
    std::int64_t previous = 0;
    for (const auto& e : events) {
        EXPECT_EQ(e["lengthComputable"], true);
        EXPECT_EQ(e["total"], content.size());
        // Progress may repeat a value but must not fall back, and the last event has to reach the
        // full file size.
        EXPECT_GE(e["loaded"].get<std::int64_t>(), previous);
        previous = e["loaded"].get<std::int64_t>();
    }
    EXPECT_EQ(events.back()["loaded"], content.size());
}

TEST_F(UploadTest, ServerErrorAnswersCode3WithStatusAndBody) {
    server.Post("/fail", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("boom", "text/plain");
    });
    const auto result = run("upload", uploadArgs("data:text/plain;base64,YWJj", serverUrl("/fail")));
    EXPECT_EQ(result.status, ORVCommandStatus_ERROR);
    // The whole object is compared, so an additional key would fail as well. A status of 500 gives
    // an error result that still carries the server's body.
    EXPECT_EQ(*result.message, Json({{"code", 3},
                                     {"source", "data:text/plain;base64,YWJj"},
                                     {"target", serverUrl("/fail")},
                                     {"http_status", 500},
                                     {"body", "boom"}}));
    EXPECT_TRUE(transfer->activeTransferIds().empty());
}

// The Content-Type header makes the upload raw and the default flag makes it chunked, the two
// conditions the log line names. The line is only a notice: the request still goes out, with
// length 0.
TEST_F(UploadTest, EmptyRawChunkedUploadIsSentEmptyAfterTheLogLine) {
    RawHttpServer raw([](const std::string&) { return okReply(""); });
    CapturedLog log;
    const auto result = run("upload", uploadArgs("data:text/plain;base64,", raw.url("/empty"), nullptr, true,
                                                 {{"Content-Type", "text/plain"}}));
    ASSERT_EQ(result.status, ORVCommandStatus_OK);
    EXPECT_TRUE(
        log.contains("Uploading of an empty file is not supported for chunkedMode=true and multipart=false"));
    EXPECT_EQ(RawHttpServer::headerOf(raw.requests().back(), "Content-Length"), "0");
    EXPECT_EQ(RawHttpServer::bodyOf(raw.requests().back()), "");
}

TEST_F(UploadTest, RefusalsAnswerOnceAndSendNothing) {
    RawHttpServer raw([](const std::string&) { return okReply("ok"); });
    dir.write("container/Documents/a.txt", "abc");
    // This file really exists, one level above Documents' parent folder, so the cases that name it
    // are refused for where it lies and not because it is missing.
    dir.write("outside.txt", "secret");
    const std::string ok = "data:text/plain;base64,YWJj";
    const std::string server = raw.url("/x");
    struct Case {
        const char* name;
        Json arguments;
        int code;
    };
    // Code 1 stands for a source that cannot be read as a file, code 2 for a malformed data URL,
    // an unusable server URL or text that would break the request's framing. For example, the
    // header value "1\r\nX-B: 2" would put X-B on a line of its own, and the value holding the
    // boundary would close its part and open another named x.
    const std::vector<Case> cases = {
        {"data URL without a comma", uploadArgs("data:text/plain;base64YWJj", server), 2},
        {"server URL that does not parse", uploadArgs(ok, "not a url"), 2},
        {"server URL of another scheme", uploadArgs(ok, "ftp://127.0.0.1/x"), 2},
        {"server URL with a line break", uploadArgs(ok, server + "\r\nX: y"), 2},
        {"no source", uploadArgs("", server), 1},
        {"missing file", uploadArgs("orvfile://localhost/persistent/missing.txt", server), 1},
        {"directory", uploadArgs("orvfile://localhost/persistent/", server), 1},
        {"path outside every file system", uploadArgs((root / "outside.txt").string(), server), 1},
        {"file URL outside every file system",
         uploadArgs(Url::fileUrl(root / "outside.txt").absoluteString(), server), 1},
        {"path climbing out of a file system",
         uploadArgs((documents() / ".." / ".." / "outside.txt").string(), server), 1},
        {"URL of another scheme as source", uploadArgs("http://127.0.0.1/a.txt", server), 1},
        {"header value with a line break", uploadArgs(ok, server, nullptr, true, {{"X-A", "1\r\nX-B: 2"}}),
         2},
        {"header name that is not a token", uploadArgs(ok, server, nullptr, true, {{"X-A: 1\r\nX-B", "2"}}),
         2},
        {"header array element with NUL",
         uploadArgs(ok, server, nullptr, true, {{"X-A", {"ok", std::string("a\0b", 3)}}}), 2},
        {"parameter value holding the form's boundary",
         uploadArgs(ok, server,
                    {{"k", "a\r\n--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"x\""}}),
         2},
        {"parameter name with a carriage return", uploadArgs(ok, server, {{"k\r", "v"}}), 2},
        {"cookie with a line break", uploadArgs(ok, server, {{"__cookie", "a=1\r\nX: y"}}), 2},
        {"method that is not a token", uploadArgs(ok, server, nullptr, true, nullptr, "PO ST"), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run("upload", c.arguments);
        EXPECT_EQ(result.status, ORVCommandStatus_ERROR);
        ASSERT_TRUE(result.message);
        EXPECT_EQ((*result.message)["code"], c.code);
        // No answer was received, so there is no HTTP status to report.
        EXPECT_EQ(result.message->contains("http_status"), false);
        if (c.arguments[1].is_string()) {
            // The target is the argument as it was passed, even when it could not be parsed as a
            // URL.
            EXPECT_EQ((*result.message)["target"], c.arguments[1]);
        }
    }
    // A file name with a line break is refused too.
    Json arguments = uploadArgs(ok, server);
    arguments[3] = "a\nb.txt";
    EXPECT_EQ((*run("upload", arguments).message)["code"], 2);
    // Checked once after the loop: the recording server has been the target of nearly all the
    // cases, so a single request from any of those would show here.
    EXPECT_TRUE(raw.requests().empty());
    EXPECT_TRUE(transfer->activeTransferIds().empty());
}

TEST_F(UploadTest, RefusalLogsTheQuotedLinesWithArgumentsAsSourceAndTarget) {
    CapturedLog log;
    const auto result = run("upload", uploadArgs("data:text/plain;base64,YWJj", "not a url"));
    EXPECT_EQ(*result.message,
              Json({{"code", 2}, {"source", "data:text/plain;base64,YWJj"}, {"target", "not a url"}}));
    EXPECT_TRUE(log.contains("File Transfer Error: Invalid server URL not a url"));
    // The error is logged as compact JSON with its keys in the order code, source, target; the
    // match depends on that order.
    EXPECT_TRUE(log.contains(
        R"(FileTransferError {"code":2,"source":"data:text/plain;base64,YWJj","target":"not a url"})"));
}

}  // namespace
}  // namespace orv::test
