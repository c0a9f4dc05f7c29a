// The module's resource Q42OBJECTPROPERTIES (language 1033), by which the host
// recognises the module as one of its factory objects. It lives in a section
// of that name in the module file; the module itself never reads it.
#include <array>
#include <cstddef>

namespace vrex {

constexpr char kResourceText[] = "{\r\n  \"q42factoryexternal\" : \"yes\"\r\n}\r\n";

// The resource holds the text alone: the literal's terminating zero is no part of it.
using ResourceBytes = std::array<char, sizeof kResourceText - 1>;

constexpr ResourceBytes resource_bytes() {
    ResourceBytes bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = kResourceText[i];
    return bytes;
}

[[gnu::used, gnu::section("Q42OBJECTPROPERTIES")]] extern const ResourceBytes kObjectProperties =
    resource_bytes();

}  // namespace vrex
