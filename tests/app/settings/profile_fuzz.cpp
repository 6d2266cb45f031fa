// libFuzzer target over the settings file reader and writer: any bytes load
// without a crash, and a write changes the value it writes and no other.
#include "platform/profile.h"

#include "platform/cp932.h"

#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

namespace {

const char* const kSections[] = { "Section", "section", "S", "表" };
const char* const kKeys[] = { "IMG_PATH", "col_size", "k", "ポ" };

// One scratch file per fuzzing process, removed when it ends.
struct ScratchFile {
    std::string name
        = (QDir::tempPath() + "/mozarina-profile-fuzz-" + QString::number(getpid()) + ".ini").toStdString();
    ~ScratchFile() { QFile::remove(QString::fromStdString(name)); }
};

const std::string& FileName()
{
    static const ScratchFile file;
    return file.name;
}

void Put(const std::string& bytes)
{
    QFile f(QString::fromStdString(FileName()));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

std::string Contents()
{
    QFile f(QString::fromStdString(FileName()));
    if (!f.open(QIODevice::ReadOnly))
        std::abort();
    return f.readAll().toStdString();
}

bool SameName(const char* a, const char* b)
{
    return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

std::string Read(const char* section, const char* key)
{
    return mozarina::GetPrivateProfileStringA(section, key, "<none>", 256, FileName());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned choice = data[0];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    Put(bytes);

    std::map<std::pair<int, int>, std::string> before;
    for (int s = 0; s < 4; ++s)
        for (int k = 0; k < 4; ++k)
            before[{ s, k }] = Read(kSections[s], kKeys[k]);

    const int section = choice & 3;
    const int key = (choice >> 2) & 3;
    const std::string value = "fuzz value";
    if (!mozarina::WritePrivateProfileStringA(kSections[section], kKeys[key], value, FileName()))
        std::abort();
    const std::string after = Contents();
    const bool readAnotherWay
        = !bytes.starts_with("\xEF\xBB\xBF") && !mozarina::IsValidUtf8(bytes) && mozarina::IsValidUtf8(after);

    for (const auto& [at, old] : before) {
        const bool written
            = SameName(kSections[at.first], kSections[section]) && SameName(kKeys[at.second], kKeys[key]);
        const std::string now = Read(kSections[at.first], kKeys[at.second]);
        // The other bytes are kept; but a code page 932 file whose last
        // undecodable line was the one replaced reads as UTF-8 from then on.
        const bool same = written ? now == value : now == old || readAnotherWay;
        if (!same)
            std::abort();
    }
    return 0;
}
