// Random bytes as frames from the user-interface program: every frame read is encoded again
// and must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ui/uiproto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    UiMessage m;
    size_t used = 0;
    if (uip_Decode(data + at, size - at, &m, &used) != UIP_OK) break;
    const std::string again = uip_Encode(m);
    UiMessage back;
    size_t used2 = 0;
    if (again.size() != used ||
        uip_Decode(reinterpret_cast<const uint8_t*>(again.data()), again.size(), &back, &used2) != UIP_OK ||
        back.type != m.type || back.ints != m.ints || back.texts != m.texts)
      std::abort();
    at += used;
  }
  return 0;
}
