// Fuzz target: a bitmap loaded from arbitrary BMP bytes (the clipboard's standard
// bitmap format) and then drawn, keyed and plain, converted and saved again.
#include <cstddef>
#include <cstdint>

#include "graphics/StretchDraw.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vex;
    TBitmap b;
    try {
        TMemoryStream ms(std::vector<uint8_t>(data, data + size));
        b.LoadFromStream(ms);
    } catch (const Exception&) {
        return 0;
    }
    TBitmap canvas(17, 9);
    StretchDrawKeyed(canvas.Canvas(), b, clDefault, 0, 0, 17, 9, 0, 0, 0, 0);
    StretchDrawKeyed(canvas.Canvas(), b, clNone, -3, 2, 40, 5, 1, 1, 3, 300);
    if (b.Width() <= 512 && b.Height() <= 512) {
        TMemoryStream out;
        b.SaveToStream(out);
        b.SetPixelFormat(b.Palettized() ? pf32bit : pf8bit);
    }
    return 0;
}
