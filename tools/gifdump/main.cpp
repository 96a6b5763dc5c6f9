// gifdump FILE...: loads each GIF with the codec and prints its description
// (header, frames with index hashes, status), one block per file.
#include <cstdio>
#include <exception>

#include "gif/GifDescribe.h"
#include "platform/Stream.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gifdump FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        try {
            std::string text = vex::DescribeGif(argv[i], vex::ReadFileBytes(argv[i]));
            std::fputs(text.c_str(), stdout);
            if (i + 1 < argc) std::fputs("\n", stdout);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "gifdump: %s: %s\n", argv[i], e.what());
            status = 2;
        }
    }
    return status;
}
