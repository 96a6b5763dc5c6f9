// A scratch folder under /tmp for the trust tests, removed at the end of the test.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include <stdlib.h>

namespace vex::test {

class TScratch {
public:
    TScratch() {
        char tmpl[] = "/tmp/vexamo-trust-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        FPath = std::string(tmpl) + "/";
    }
    ~TScratch() { std::system(("rm -rf '" + FPath + "'").c_str()); }
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;

    // Full path of a name inside the folder.
    std::string operator/(const std::string& name) const { return FPath + name; }
    // Writes the bytes under the name and returns the file's full path.
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(FPath + name, std::ios::binary) << bytes;
        return FPath + name;
    }

private:
    std::string FPath;
};

}  // namespace vex::test
