// Catalogue update steps of the main window: the HTTP client, the Upgrade
// button and the progress bar in the status bar.
//
// Every file is fetched into "<target>.part" beside its target and renamed over
// the target only when the transfer ended normally with a 2xx status, so an
// error page, a cut-off body or an oversized download never takes the place of
// a good file. The new catalogue is checked before one rename replaces the old
// one, so there is a loadable "EmoticonsList.dat" at every moment. What a
// killed update leaves (".part" files, "EmoticonsList.temp") is removed at the
// next start and before the next update.
#include "app/uMainUpgrade.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QProgressBar>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "app/uMain.h"
#include "catalogue/EmoticonsGlobal.h"
#include "http/HttpClient.h"
#include "platform/Exceptions.h"
#include "platform/Services.h"
#include "platform/Stream.h"
#include "platform/StringList.h"
#include "trust/Manifest.h"

namespace vex {

namespace {

// What the update keeps between the window's events.
struct TUpdateState {
    TUpdateLimits Limits;
    QProgressBar* Progress = nullptr;
    bool Running = false;
    bool CloseRequested = false;  // the window was closed during this update
    int64_t CurrentLimit = 0;     // bound of the transfer in progress
    bool Oversized = false;       // the transfer in progress passed its bound
    int FilesDone = 0;
    int FilesTotal = 0;
    std::optional<TManifest> Manifest;  // the verified manifest of this update, with "UpdateKey" set
};

TUpdateState& State(TFrmMain& frm) {
    return *static_cast<TUpdateState*>(frm.FUpdateData.get());
}

// Watches the window's close event: closing the window during an update
// cancels the transfer in progress, and no further transfer starts.
class TCloseWatcher : public QObject {
public:
    TCloseWatcher(TFrmMain* frm) : QObject(frm), FFrm(frm) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FFrm && event->type() == QEvent::Close && FFrm->FUpdateData) {
            TUpdateState& st = State(*FFrm);
            if (st.Running) {
                st.CloseRequested = true;
                if (FFrm->httpWinksCount) FFrm->httpWinksCount->Abort();
            }
        }
        return false;
    }

private:
    TFrmMain* FFrm;
};

// "<target>.part", removed again unless it was renamed over its target.
class TPartFile {
public:
    // Whatever has the name already goes first, so that a link left there is
    // never written through.
    explicit TPartFile(const std::string& target) : FTarget(target), FPart(target + ".part") {
        ::unlink(FPart.c_str());
    }
    ~TPartFile() {
        if (!FCommitted) ::unlink(FPart.c_str());
    }
    TPartFile(const TPartFile&) = delete;
    TPartFile& operator=(const TPartFile&) = delete;

    const std::string& Path() const { return FPart; }
    // Flushes the file to disk when asked, then renames it over the target in one step.
    void Commit(bool sync) {
        if (sync) {
            int fd = ::open(FPart.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ::fsync(fd);
                ::close(fd);
            }
        }
        if (::rename(FPart.c_str(), FTarget.c_str()) != 0)
            throw EFCreateError("Cannot create file \"" + FTarget + "\". " + std::strerror(errno));
        FCommitted = true;
    }

private:
    std::string FTarget;
    std::string FPart;
    bool FCommitted = false;
};

void ShowFileProgress(TUpdateState& st) {
    if (!st.Progress) return;
    st.Progress->setFormat(QString("%1/%2").arg(st.FilesDone).arg(st.FilesTotal));
    st.Progress->setRange(0, 0);  // busy until the size is known
}

void ShowByteProgress(TUpdateState& st, int64_t received, int64_t total) {
    if (!st.Progress) return;
    if (total <= 0) {
        if (st.Progress->maximum() != 0) st.Progress->setRange(0, 0);
        return;
    }
    if (st.Progress->maximum() != 1000) st.Progress->setRange(0, 1000);
    st.Progress->setValue(static_cast<int>(std::min<int64_t>(1000, received * 1000 / total)));
}

// Fetches url into target through a ".part" file; raises unless the transfer
// ended normally with a 2xx status within the bound and, when a body is
// needed, brought at least one byte.
enum class TBody { MayBeEmpty, Needed };
void Fetch(TFrmMain& frm, TUpdateState& st, const std::string& url, const std::string& target, int64_t limit,
           TBody body = TBody::MayBeEmpty, bool sync = false) {
    if (st.CloseRequested) throw EAbort();
    THttpClient& http = *frm.httpWinksCount;
    TPartFile part(target);
    http.Body = part.Path();
    st.CurrentLimit = limit;
    st.Oversized = false;
    ShowFileProgress(st);
    http.Get(url);
    if (st.Oversized) throw Exception("Download larger than " + std::to_string(limit) + " bytes: " + url);
    const int status = http.StatusCode();
    if (!http.TransferCompleted || status < 200 || status > 299)
        throw Exception("Download failed (status " + std::to_string(status) + "): " + url);
    struct stat sb {};
    if (body == TBody::Needed && (::stat(part.Path().c_str(), &sb) != 0 || sb.st_size == 0))
        throw Exception("Download brought no data: " + url);
    // With "UpdateKey" set, only the bytes that the signed manifest lists for this address take a file's place.
    if (st.Manifest)
        st.Manifest->CheckFile(ManifestPathOfUrl(url, UpdateServerUrl(Global->UpdateServer, "/download/")),
                               part.Path());
    part.Commit(sync);
    ++st.FilesDone;
    ShowFileProgress(st);
}

void EnsureDirectory(const std::string& dir) {
    if (DirectoryExists(dir)) return;
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        throw EFCreateError("Cannot create folder \"" + dir + "\". " + std::strerror(errno));
}

// With "UpdateKey" set: fetches the manifest of the update tree and its minisign
// signature, checks the signature, and returns the manifest that every later
// download is checked against. Neither file is kept. Without a key, nothing.
std::optional<TManifest> FetchManifest(TFrmMain& frm, TUpdateState& st, const std::string& server) {
    st.Manifest.reset();
    if (Global->UpdateKey.empty()) return std::nullopt;
    const TMinisignPublicKey key = ParseMinisignPublicKey(Global->UpdateKey);
    struct TRemoved {
        std::string Path;
        ~TRemoved() { ::unlink(Path.c_str()); }
    } manifest{Global->AppPath + "Emoticons.sha256"}, signature{manifest.Path + ".minisig"};
    st.FilesTotal += 2;
    Fetch(frm, st, UpdateServerUrl(server, "/download/Emoticons.sha256"), manifest.Path, kMaxManifestBytes);
    Fetch(frm, st, UpdateServerUrl(server, "/download/Emoticons.sha256.minisig"), signature.Path, kMaxSignatureBytes);
    const std::vector<uint8_t> text = ReadFileBytes(manifest.Path), sig = ReadFileBytes(signature.Path);
    return VerifySignedManifest(key, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                                std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
}

// The entries of the count file that name an image: not empty once blanks and
// control characters are trimmed from both ends.
bool IsImageEntry(const std::string& entry) {
    return !Trim(entry).empty();
}

// The update itself, from the first request to the reload of the new
// catalogue; raises on any failure.
void RunUpdate(TFrmMain& frm, TUpdateState& st) {
    THttpClient& http = *frm.httpWinksCount;
    const std::string server = Global->UpdateServer;
    http.Disconnect();
    RemoveUpdateLeftovers(Global->AppPath, Global->ImagePath);
    frm.SetStatusText("Getting the list udpates,Please wait..");
    st.FilesDone = 0;
    st.FilesTotal = 1;
    st.Manifest = FetchManifest(frm, st, server);
    Fetch(frm, st, UpdateServerUrl(server, "/download/Emoticonscount.txt"), Global->AppPath + "Emoticonscount.txt",
          st.Limits.CountFile);

    TStringList urls;
    int serverCount = 0;
    if (Global->ReadCountFile(Global->AppPath + "Emoticonscount.txt", serverCount, urls) == -1 ||
        !(Global->CurrentWinks < serverCount && serverCount != 0)) {
        frm.SetStatusText("0 New Emoticons Found in server.");
        return;
    }

    // The files still to fetch: the missing images (one per local name) and the catalogue.
    std::set<std::string> missing;
    for (int i = 0; i < urls.Count(); ++i) {
        if (!IsImageEntry(urls[i])) continue;
        const std::string name = Global->FileNameFromUrl(urls[i]);
        if (!FileExists(Global->ImagePath + name)) missing.insert(name);
    }
    st.FilesTotal = st.FilesDone + static_cast<int>(missing.size()) + 1;
    if (!missing.empty()) EnsureDirectory(Global->ImagePath);

    for (int i = 0; i < urls.Count(); ++i) {
        const std::string& entry = urls[i];
        if (!IsImageEntry(entry)) continue;
        const std::string path = Global->ImagePath + Global->FileNameFromUrl(entry);
        // An existing image is never fetched again; of two URLs with the same
        // name only the first is fetched.
        if (FileExists(path)) continue;
        frm.SetStatusText("Downloading,Please Wait..");
        // An empty image would count as present from now on: it fails instead.
        Fetch(frm, st, entry, path, st.Limits.Image, TBody::Needed);
    }

    const std::string temp = Global->AppPath + "EmoticonsList.temp";
    const std::string catalogue = Global->AppPath + "EmoticonsList.dat";
    frm.SetStatusText("Downloading packs of MSN Emoticon..");
    Fetch(frm, st, UpdateServerUrl(server, "/download/nmpEmoticonsList.dat"), temp, st.Limits.Catalogue,
          TBody::MayBeEmpty, true);
    if (!FileExists(temp)) return;
    if (!IsLoadableCatalogue(temp)) {
        DeleteFile(temp);
        throw Exception("The server's catalogue cannot be loaded");
    }
    // One rename replaces the old catalogue: it is never missing, not even for a moment.
    if (!RenameFile(temp, catalogue)) {
        const int e = errno;
        DeleteFile(temp);
        throw EFCreateError("Cannot create file \"" + catalogue + "\". " + std::strerror(e));
    }

    Global->WriteSettings();
    const int64_t added = static_cast<int64_t>(serverCount) - Global->CurrentWinks;
    frm.SetStatusText("Total " + std::to_string(added) +
                      " new Emoticons have been downloaded successfully from server.");
    ProcessMessages();
    frm.LoadWinksList(false);
}

}  // namespace

TUpdateLimits& UpdateLimits(TFrmMain& frm) {
    return State(frm).Limits;
}

namespace {

// Removes the entry name of the folder dirfd when it is a file or a link (the
// link itself; what it points at is never touched).
void RemoveFileOrLink(int dirfd, const char* name) {
    struct stat st {};
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ::unlinkat(dirfd, name, 0);
}

}  // namespace

void RemoveUpdateLeftovers(const std::string& appPath, const std::string& imagePath) {
    std::string app = appPath;
    while (app.size() > 1 && app.back() == '/') app.pop_back();
    const int appfd = ::open(app.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (appfd < 0) return;
    for (const char* name :
         {"Emoticonscount.txt.part", "EmoticonsList.temp.part", "EmoticonsList.temp", "Emoticons.sha256",
          "Emoticons.sha256.part", "Emoticons.sha256.minisig", "Emoticons.sha256.minisig.part"})
        RemoveFileOrLink(appfd, name);
    ::close(appfd);

    // Every preview name ends in ".gif"; its transfer writes "<name>.part". The
    // folder is never entered through a link.
    std::string images = imagePath;
    while (images.size() > 1 && images.back() == '/') images.pop_back();
    const int imgfd = ::open(images.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (imgfd < 0) return;
    DIR* dir = ::fdopendir(imgfd);
    if (!dir) {
        ::close(imgfd);
        return;
    }
    std::vector<std::string> leftovers;
    while (const dirent* e = ::readdir(dir))
        if (std::string_view(e->d_name).ends_with(".gif.part")) leftovers.emplace_back(e->d_name);
    for (const std::string& name : leftovers) RemoveFileOrLink(imgfd, name.c_str());
    ::closedir(dir);
}

std::string UpdateServerUrl(const std::string& server, const std::string& path) {
    std::string base = server;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path;
}

void TFrmMain::CreateUpdater() {
    auto state = std::make_shared<TUpdateState>();
    FUpdateData = state;

    httpWinksCount = new THttpClient(this);  // owned by the window
    httpWinksCount->Name = "httpWinksCount";
    httpWinksCount->Port = 0;
    httpWinksCount->ReportLevel = 0;
    httpWinksCount->Body = "winkscount.ini";
    httpWinksCount->Header = "Head.txt";
    httpWinksCount->InputFileMode = true;
    httpWinksCount->OutputFileMode = false;
    httpWinksCount->ProxyPort = 0;
    // Bounds connecting and every silence, so that a dead server ends the update.
    httpWinksCount->SetTimeOut(kUpdateTimeOut);
    THttpClient* http = httpWinksCount;
    httpWinksCount->OnPacketRecvd = [http, st = state](TObject*) {
        ShowByteProgress(*st, http->BytesRecvd, http->BytesTotal);
        if (!st->Oversized && (http->BytesRecvd > st->CurrentLimit || http->BytesTotal > st->CurrentLimit)) {
            st->Oversized = true;
            http->Abort();
        }
    };

    state->Progress = new QProgressBar(staOptState);
    state->Progress->setFixedSize(110, 13);
    state->Progress->setTextVisible(true);
    staOptState->addPermanentWidget(state->Progress);
    state->Progress->hide();

    installEventFilter(new TCloseWatcher(this));
    // What an update that was killed part-way left behind goes at the next start.
    RemoveUpdateLeftovers(Global->AppPath, Global->ImagePath);
}

void TFrmMain::btnUpgradeClick() {
    TUpdateState& st = State(*this);
    if (st.Running) return;
    EnableButtons(false);
    bool failed = false;
    {
        TBusyCursor busy;
        st.Running = true;
        st.CloseRequested = false;
        st.Progress->show();
        try {
            RunUpdate(*this, st);
        } catch (...) {
            failed = true;
        }
        st.Progress->hide();
        st.Running = false;
    }
    if (failed) SetStatusText("updated unsuccessfully");
    EnableButtons(true);
}

}  // namespace vex
