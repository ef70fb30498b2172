// The decoders on an already parsed tree, so the store reads each file's text only once.
#pragma once

#include <cstdint>
#include <expected>

#include "tallowbee/json/value.h"
#include "tallowbee/persistence/records.h"

namespace tallowbee::persistence::detail {

std::expected<std::uint32_t, DecodeFailure> probe_version(const json::Value& root);

template <class Document>
std::expected<Document, DecodeFailure> decode_document(const json::Value& root);

}  // namespace tallowbee::persistence::detail
