// A Qt module of another build: the table it gives is of another version.

#include "cli/qt_services.h"

namespace mozarina {

extern "C" __attribute__((visibility("default"))) const QtServices* mozarina_qt_services()
{
    static const QtServices other { 999, sizeof(QtServices), {}, nullptr };
    return &other;
}

} // namespace mozarina
