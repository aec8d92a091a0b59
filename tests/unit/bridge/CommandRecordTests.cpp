/*
 * Checks the data at both ends of a bridge call, with no host or web view involved. On the way in,
 * a JSON array of callback id, class name, method name and arguments becomes a command, whose
 * tagged Base64 arguments turn into binary values before a plugin reads them by index and type. On
 * the way out, each kind of plugin result becomes the JSON text meant for the page. The tests
 * share no state.
 */
#include <gtest/gtest.h>

#include "OrvantaLib/Classes/Public/ORVInvokedUrlCommand.hpp"
#include "OrvantaLib/Classes/Public/ORVPluginResult.hpp"
#include "Platform/Core/Log.hpp"

using orv::Json;

TEST(CommandRecord, FromJsonWithNullCallbackAndMalformedShapes) {
    auto command = ORVInvokedUrlCommand::commandFromJson(Json::parse(R"([null,"Device","getInfo",[1]])"));
    ASSERT_TRUE(command);
    EXPECT_FALSE(command->callbackId());
    EXPECT_EQ(command->className(), "Device");
    EXPECT_EQ(command->methodName(), "getInfo");
    // Every entry is valid JSON, so the refusal has to come from commandFromJson(), which returns
    // an empty value instead of throwing. Only the callback id may be null; a null method name is
    // refused.
    for (const char* bad : {R"(["a","b","c"])", R"([1,"b","c",[]])", R"(["a",2,"c",[]])",
                            R"(["a","b",null,[]])", R"(["a","b","c",{}])", R"({"a":1})", R"("text")"}) {
        EXPECT_FALSE(ORVInvokedUrlCommand::commandFromJson(Json::parse(bad))) << bad;
    }
}

TEST(CommandRecord, ByteBufferArgumentsAreDecodedInPlace) {
    const Json args = Json::parse(R"([
        "plain",
        {"ORVType":"MultiPart","data":"AAE="},
        {"ORVType":"ArrayBuffer","data":"AAH/","extra":true},
        {"ORVType":"ArrayBuffer"},
        {"ORVType":"ArrayBuffer","data":"not base64!"}
    ])");
    // Decoding happens on construction and needs both the ArrayBuffer tag and readable data; extra
    // keys do no harm. AAH/ stands for the 6-bit values 0, 0, 7 and 63, which regroup into the
    // bytes 0, 1 and 255.
    ORVInvokedUrlCommand command(args, "id", "S", "a");
    EXPECT_EQ(command.arguments()[0], "plain");
    EXPECT_TRUE(command.arguments()[1].is_object());
    ASSERT_TRUE(command.arguments()[2].is_binary());
    EXPECT_EQ(command.arguments()[2].get_binary(), (orv::Bytes{0, 1, 255}));
    EXPECT_TRUE(command.arguments()[3].is_object()) << "no data: stays a dictionary";
    EXPECT_EQ(command.arguments()[4], args[4]) << "undecodable text: kept as it came";
    ASSERT_NE(command.dataArgument(2), nullptr);
}

TEST(CommandRecord, TypedArgumentAccess) {
    ORVInvokedUrlCommand command(Json::parse(R"(["s", 5, null, true, {"k":1}])"), "id", "S", "a");
    const Json fallback = "default";
    EXPECT_EQ(command.argumentAtIndex(5, fallback), fallback) << "index equal to the count";
    EXPECT_EQ(command.argumentAtIndex(2, fallback), fallback) << "JSON null";
    // Index 1 holds the number 5: a value of the wrong type gives the fallback and is not
    // converted.
    EXPECT_EQ(command.argumentAtIndex(1, fallback, ORVArgumentClass::String), fallback);
    EXPECT_EQ(command.argumentAtIndex(0, fallback, ORVArgumentClass::String), "s");
    EXPECT_EQ(command.argumentAtIndex(3, fallback, ORVArgumentClass::Number), true) << "booleans are numbers";
    EXPECT_EQ(command.argumentAtIndex(4, fallback, ORVArgumentClass::Dictionary), (Json{{"k", 1}}));
    EXPECT_EQ(command.argumentAtIndex(9), nullptr);
}

TEST(PluginResult, SerialisationOfEveryConstructor) {
    const orv::Bytes bytes{1, 2, 3};
    // The unsigned case is 2^64 - 1, which would come out as -1 if it passed through a signed
    // 64-bit integer. In the multipart case only the binary part is wrapped as a tagged Base64
    // object; the text and the number go through unchanged.
    const std::pair<ORVPluginResult, const char*> cases[] = {
        {ORVPluginResult(), "null"},
        {ORVPluginResult::resultWithStatus(ORVCommandStatus_OK), "null"},
        {ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_OK, "a\"b\n"), R"("a\"b\n")"},
        {ORVPluginResult::resultWithStatusMessageAsBool(ORVCommandStatus_OK, true), "true"},
        {ORVPluginResult::resultWithStatusMessageAsInt(ORVCommandStatus_OK, -7), "-7"},
        {ORVPluginResult::resultWithStatusMessageAsNSUInteger(ORVCommandStatus_OK, 18446744073709551615ull),
         "18446744073709551615"},
        {ORVPluginResult::resultWithStatusMessageAsDouble(ORVCommandStatus_OK, 0.5), "0.5"},
        {ORVPluginResult::resultWithStatusMessageAsArray(ORVCommandStatus_OK, Json::array({1, "x"})),
         R"([1,"x"])"},
        {ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK,
                                                              Json{{"a", Json::array()}}),
         R"({"a":[]})"},
        {ORVPluginResult::resultWithStatusMessageToErrorObject(ORVCommandStatus_ERROR, 5), R"({"code":5})"},
        {ORVPluginResult::resultWithStatusMessageAsArrayBuffer(ORVCommandStatus_OK, bytes),
         R"({"ORVType":"ArrayBuffer","data":"AQID"})"},
        {ORVPluginResult::resultWithStatusMessageAsMultipart(ORVCommandStatus_OK,
                                                             Json::array({orv::bytesValue(bytes), "x", 3})),
         R"({"ORVType":"MultiPart","messages":[{"ORVType":"ArrayBuffer","data":"AQID"},"x",3]})"},
    };
    for (const auto& [result, expected] : cases) {
        EXPECT_EQ(result.argumentsAsJSON(), expected);
        // No constructor asks to keep the callback; that has to be requested separately.
        EXPECT_FALSE(result.keepCallback());
    }
}

TEST(PluginResult, AMessageWithoutJsonFormReachesThePageAsNull) {
    orv::CapturedLog log;
    auto result = ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK,
                                                                       Json{{"raw", orv::bytesValue({1})}});
    // Bytes nested in a plain dictionary are not converted as multipart items are, so the whole
    // message falls back to null and the error is logged, not thrown.
    EXPECT_EQ(result.argumentsAsJSON(), "null");
    EXPECT_TRUE(log.containsPart("NSArray JSONString error: "));
}
