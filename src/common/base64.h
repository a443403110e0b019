// Standard Base64 with "=" padding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

std::string b64_Encode(const uint8_t* data, size_t len);
// Decodes, skipping characters outside the alphabet; stops at the first "=".
std::vector<uint8_t> b64_Decode(std::string_view text);
