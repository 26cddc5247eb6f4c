/*
 * Swaps descriptors 1 and 2 for memory files while a callback runs, then puts the originals back
 * and reads the files from their start. Working below stdio, on the descriptors, is what also
 * catches output of child processes.
 */
#include "CaptureOutput.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace testio {
namespace {

// Redirects one standard descriptor into an anonymous memory file until Take().
class Redirect {
public:
    explicit Redirect(int target) : target_(target) {
        sink_ = memfd_create("capture", MFD_CLOEXEC);
        saved_ = dup(target_);
        if (sink_ < 0 || saved_ < 0 || dup2(sink_, target_) < 0) {
            throw std::runtime_error("cannot redirect standard output");
        }
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;
    ~Redirect() {
        Restore();
        if (sink_ >= 0) close(sink_);
    }

    std::string Take() {
        Restore();
        std::string text;
        char chunk[4096];
        ssize_t n;
        // The writes moved the offset that both descriptors share, so reading has to rewind first.
        lseek(sink_, 0, SEEK_SET);
        while ((n = read(sink_, chunk, sizeof chunk)) > 0) text.append(chunk, size_t(n));
        return text;
    }

private:
    // Runs from Take() and again from the destructor; saved_ = -1 turns the second call into a
    // no-op.
    void Restore() {
        if (saved_ < 0) return;
        dup2(saved_, target_);
        close(saved_);
        saved_ = -1;
    }

    int target_;
    int sink_ = -1;
    int saved_ = -1;
};

}  // namespace

Output Capture(const std::function<void()>& fn) {
    // Text still buffered from before would otherwise land in the capture.
    fflush(stdout);
    fflush(stderr);
    Redirect out(STDOUT_FILENO);
    Redirect err(STDERR_FILENO);
    fn();
    fflush(stdout);
    fflush(stderr);
    return Output{out.Take(), err.Take()};
}

}  // namespace testio
