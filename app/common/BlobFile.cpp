#include "BlobFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

bool WriteAll(int fd, const char* data, unsigned len) {
    unsigned done = 0;
    while (done < len) {
        ssize_t n = write(fd, data + done, len - done);
        if (n < 0) return false;
        done += static_cast<unsigned>(n);
    }
    return true;
}

void SyncFolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

int SaveBlobFile(const std::string& path, const char* data, unsigned len) {
    std::string temp = path + ".tmp";
    // A fresh file every time: a leftover temporary (or a link planted in its place) would lend
    // its own mode to the blob. The mode is set explicitly, whatever the umask.
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kBlobFileMode);
    if (fd < 0) return -1;
    if (fchmod(fd, kBlobFileMode) != 0) {
        close(fd);
        unlink(temp.c_str());
        return -1;
    }
    bool ok = WriteAll(fd, data, len) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return -1;
    }
    SyncFolderOf(path);
    return static_cast<int>(len);
}

int LoadBlobFile(const std::string& path, char* buf, unsigned len) {
    FILE* f = fopen(path.c_str(), "rbe");
    if (!f) return -1;
    size_t n = fread(buf, 1, len, f);
    fclose(f);
    return static_cast<int>(n);
}
