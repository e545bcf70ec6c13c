#include "app/uRes.h"

#include <mutex>

// Resources of a static library are registered by hand, from outside any namespace.
static void RegisterResources() {
    Q_INIT_RESOURCE(kestrine256);
}

void InitAppResources() {
    static std::once_flag once;
    std::call_once(once, RegisterResources);
}

QString LoadStr(int id) {
    switch (id) {
    case IDS_INTERFACE_NOT_DETECTED:
        return QStringLiteral("Interface USB 256 voies non détectée");
    case IDS_INTERFACE_DETECTED:
        return QStringLiteral("Interface USB 256 voies détectée");
    default:
        return {};
    }
}
