// The module's resource Q42OBJECTPROPERTIES (language 1033), by which the host
// recognises the module as one of its factory objects. It lives in a section
// of that name in the module file; the module itself never reads it.
namespace vrex {

[[gnu::used, gnu::section("Q42OBJECTPROPERTIES")]] extern const char kObjectProperties[] =
    "{\r\n  \"q42factoryexternal\" : \"yes\"\r\n}\r\n";

}  // namespace vrex
