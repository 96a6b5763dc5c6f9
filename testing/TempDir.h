// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the object goes.
#pragma once

#include <string>

namespace vex::test {

class TTempDir {
public:
    // Creates <temporary folder>/vexamo-<tag>-XXXXXX; raises std::runtime_error
    // when it cannot (a broken setup fails the test instead of writing elsewhere).
    explicit TTempDir(const std::string& tag = "test");
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    // The folder's full path, ending with '/', so that Path() + name is a file in it.
    const std::string& Path() const { return FPath; }
    // The same path without the final '/', for code that appends "/name" itself.
    std::string Folder() const { return FPath.substr(0, FPath.size() - 1); }
    // Full path of a name inside the folder.
    std::string operator/(const std::string& name) const { return FPath + name; }
    // Writes the bytes under the name (creating the folders on the way) and
    // returns the file's full path; raises std::runtime_error when it cannot.
    std::string Write(const std::string& name, const std::string& bytes) const;
    // The bytes of the file under the name ("" when there is none).
    std::string Read(const std::string& name) const;

private:
    std::string FPath;
};

}  // namespace vex::test
