// The HID device controller over the system's services: placeholder until
// the controller's scan lands in hid/.
#include "tools/winsmoke/smoke.h"

namespace smoke {

void CheckController() {
    Section("controller");
    Note("not built yet");
}

} // namespace smoke
