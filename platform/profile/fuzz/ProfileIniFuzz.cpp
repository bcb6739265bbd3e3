// Whatever the reader keeps of any text must write back as text that reads
// whole, the same way, and any value set in it must read back as set.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/profile/IniDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto doc = std::optional<CIniDocument>(CIniDocument::ParseReadable(text, nullptr));

    const std::string written = doc->Serialize();
    auto reread = CIniDocument::Parse(written, nullptr);
    if (!reread || reread->Serialize() != written) std::abort();

    ProfileValue value;
    value.text = text.substr(0, 64);
    const std::string section = "tovira\\OPTION";
    const std::string name = "Fuzz";
    doc->Set(section, name, value);
    auto edited = CIniDocument::Parse(doc->Serialize(), nullptr);
    if (!edited) std::abort();
    auto got = edited->Get(section, name);
    if (!got || got->type != ProfileValue::Type::Text || got->text != value.text) std::abort();
    return 0;
}
