/*
 * Wraps file error codes as integer plugin results and builds the default positioned write from
 * the virtual truncate and write.
 */
#include "Plugins/orvanta-plugin-file/ORVFileSystem.hpp"

ORVPluginResult orvFileIOError(ORVFileError code) {
    return ORVPluginResult::resultWithStatusMessageAsInt(ORVCommandStatus_IO_EXCEPTION, code);
}

ORVPluginResult orvFileError(ORVFileError code) {
    return ORVPluginResult::resultWithStatusMessageAsInt(ORVCommandStatus_ERROR, code);
}

ORVPluginResult ORVFileSystem::writeToFileAtURLAtPosition(const ORVFilesystemURL& url,
                                                          std::span<const std::uint8_t> data,
                                                          std::uint64_t atPosition) {
    (void)truncateFileAtURL(url, atPosition);
    // Append mode relies on the preceding cut to make the file's end equal atPosition.
    return writeToFileAtURL(url, data, true);
}
