#pragma once
// The codes of the transfer plugin: what failed, and which way a transfer goes; and the error object
// the page gets when a transfer fails.

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Core/Json.hpp"

enum ORVFileTransferError : std::int32_t {
    TRANSFER_FILE_NOT_FOUND = 1,
    TRANSFER_INVALID_URL = 2,
    TRANSFER_CONNECTION_ERROR = 3,
    TRANSFER_ABORTED = 4,
    TRANSFER_NOT_MODIFIED = 5,
};

enum ORVFileTransferDirection : std::int32_t {
    TRANSFER_UPLOAD = 1,
    TRANSFER_DOWNLOAD = 2,
};

// The transfer error object; each one built is logged as "FileTransferError <object>".
orv::Json orvFileTransferError(int code, const std::optional<std::string>& source,
                               const std::optional<std::string>& target);
orv::Json orvFileTransferError(int code, const std::optional<std::string>& source,
                               const std::optional<std::string>& target, int httpStatus,
                               const std::optional<std::string>& body);
