/*
 * Builds the error object for a failed transfer and logs it, with or without the details of the
 * HTTP answer.
 */
#include "Plugins/orvanta-plugin-file-transfer/ORVFileTransferError.hpp"

#include "Platform/Core/Log.hpp"

using orv::Json;

namespace {

// An absent source or target leaves its key out altogether; it does not become null.
Json errorObject(int code, const std::optional<std::string>& source,
                 const std::optional<std::string>& target) {
    Json error = Json::object();
    error["code"] = code;
    if (source) {
        error["source"] = *source;
    }
    if (target) {
        error["target"] = *target;
    }
    return error;
}

}  // namespace

Json orvFileTransferError(int code, const std::optional<std::string>& source,
                          const std::optional<std::string>& target) {
    Json error = errorObject(code, source, target);
    orv::log("FileTransferError {}", orv::jsonForLog(error));
    return error;
}

// http_status is written in each case, even as 0 when no response came, while body appears only
// when there is one. An empty body still counts as present.
Json orvFileTransferError(int code, const std::optional<std::string>& source,
                          const std::optional<std::string>& target, int httpStatus,
                          const std::optional<std::string>& body) {
    Json error = errorObject(code, source, target);
    error["http_status"] = httpStatus;
    if (body) {
        error["body"] = *body;
    }
    orv::log("FileTransferError {}", orv::jsonForLog(error));
    return error;
}
