// A network namespace of the test's own for the calling thread (and the threads it starts while
// inside): only loopback, up, with a default route over it so that limited broadcasts
// (255.255.255.255) loop back to every socket bound to them. The machine's own network is never
// touched; the thread returns to it when the scope ends, and the namespace goes away with the
// last socket or thread still inside it.
#pragma once

namespace testsupport {

class PrivateNetwork {
public:
    PrivateNetwork();
    ~PrivateNetwork();
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    // False when the namespace could not be made (not root, no namespaces).
    bool Ready() const { return ready_; }

private:
    int original_ = -1;
    bool ready_ = false;
};

}  // namespace testsupport
