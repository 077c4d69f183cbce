// The check every spooled line passes before it is published: one JSON
// object in well-formed UTF-8, as each record is when it is written. A line
// cut by a full disk, glued to the next one or overwritten with other bytes
// fails it.
#pragma once

#include <string_view>

// Whether `text` is one JSON object (RFC 8259, nested at most 32 deep) with
// nothing around it but JSON's white space.
[[nodiscard]] bool is_json_object(std::string_view text);
