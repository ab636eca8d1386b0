// Save files and images as the user gives them: loaded for a save write at
// every save size, taken as a cartridge image by the virtual reader, and
// shown as text; every save format decoded from any bytes.
#include "DemoCartridge.h"
#include "SaveFiles.h"
#include "ShownText.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string scratchFile()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/n64fuzz-save.XXXXXX";
        return std::string(mkdtemp(pattern)) + "/input";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = scratchFile();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::vector<uint8_t> save(131072);
    QString reason;
    const struct {
        SaveType type;
        int size;
    } saves[] = {{SaveType::Eeprom, 512},
                 {SaveType::Eeprom, 2048},
                 {SaveType::Sram, 32768},
                 {SaveType::Sram, 98304},
                 {SaveType::FlashRam, 131072}};
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (const auto& s : saves) {
        load_save_file(QString::fromStdString(path), std::nullopt, s.type, save.data(), s.size, reason);
        for (SaveFormat format : {SaveFormat::Raw, SaveFormat::Mupen64plus, SaveFormat::Ares, SaveFormat::Retroarch}) {
            std::vector<uint8_t> decoded;
            decode_save(format, s.type, s.size, bytes, decoded, reason);
        }
    }
    std::vector<uint8_t> rom;
    std::string error;
    loadRomImage(path, rom, error);
    shown_lines(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    return 0;
}
