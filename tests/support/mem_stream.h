// A HostStream over bytes in memory, for tests that hand the library a data
// package as a host would.
//
// read() gives as many whole elements as the remaining bytes hold and
// advances past them; status() answers what the test chose (0 by default)
// and counts its calls. The stream handle is this object.
//
//     MemStream stream(PackageWriter().entry("a", "x").bytes());
//     nlex_Open(inst.pObj, inst.tag, nullptr, nullptr, stream.iface(), stream.handle(), &engine);
#pragma once

#include <cstdint>
#include <vector>

#include "nlex.h"

namespace nlex::test {

class MemStream {
public:
    explicit MemStream(std::vector<uint8_t> bytes = {});
    MemStream(const MemStream &) = delete;
    MemStream &operator=(const MemStream &) = delete;

    const HostStream *iface() const { return &iface_; }
    void *handle() { return this; }

    // The answer of the status entry.
    void setStatus(int status) { status_ = status; }
    long statusCalls() const { return statusCalls_; }
    // Bytes consumed so far.
    size_t position() const { return pos_; }

private:
    static uint32_t hostRead(void *pBuffer, uint32_t elementSize, uint32_t elementCount, void *hStream);
    static int hostStatus(void *hStream);

    HostStream iface_;
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
    int status_ = 0;
    long statusCalls_ = 0;
};

}  // namespace nlex::test
