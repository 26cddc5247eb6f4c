/*
 * Signs control requests and checks signed ones. Both sides derive the same control key from the
 * kit key; SignRequest appends a time and a tag, and RequestAuthenticator::Check verifies length,
 * tag, time window and order, in that sequence. The authenticator remembers the time of the last
 * accepted request, so one instance must see all requests that are to be ordered against each
 * other.
 */
#include "ControlAuth.h"

#include <mbedtls/md.h>
// This header of mbedTLS 2.28 lacks the C++ linkage guards its others have.
extern "C" {
#include <mbedtls/constant_time.h>
}

#include <chrono>
#include <cstring>

#include "ControlMessage.h"

namespace {

constexpr char kKeyLabel[] = "airbond control request key v1";

std::array<uint8_t, kAuthTagSize> Hmac(const uint8_t* key, size_t keySize, const uint8_t* data, size_t size) {
    std::array<uint8_t, kAuthTagSize> out{};
    mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), key, keySize, data, size, out.data());
    return out;
}

uint64_t ReadLe64(const uint8_t* p) {
    return uint64_t{ctlmsg::ReadLe32(p)} | uint64_t{ctlmsg::ReadLe32(p + 4)} << 32;
}

// Subtracting the smaller from the larger keeps the unsigned result from wrapping when the
// sender's clock is ahead.
uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

ControlKey DeriveControlKey(const uint8_t aesKey[16]) {
    // The label goes in without its terminating NUL; signer and checker must use identical bytes
    // or no tag matches.
    return Hmac(aesKey, 16, reinterpret_cast<const uint8_t*>(kKeyLabel), sizeof kKeyLabel - 1);
}

uint64_t WallClockUs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

void SignRequest(std::vector<uint8_t>& request, const ControlKey& key, uint64_t freshnessUs) {
    const size_t at = request.size();
    // The header's Len stays unchanged. A request with 4 data bytes grows from 36 to 76 bytes:
    // freshness at 36, tag at 44, computed over the first 44 bytes.
    request.resize(at + kAuthTrailerSize);
    ctlmsg::WriteLe32(request.data() + at, static_cast<uint32_t>(freshnessUs));
    ctlmsg::WriteLe32(request.data() + at + 4, static_cast<uint32_t>(freshnessUs >> 32));
    const auto tag = Hmac(key.data(), key.size(), request.data(), at + kAuthFreshnessSize);
    std::memcpy(request.data() + at + kAuthFreshnessSize, tag.data(), tag.size());
}

const char* AuthVerdictText(AuthVerdict verdict) {
    switch (verdict) {
        case AuthVerdict::Accepted: return "accepted";
        case AuthVerdict::Unsigned: return "not signed";
        case AuthVerdict::Forged: return "wrong tag";
        case AuthVerdict::Stale: return "time outside the window";
        case AuthVerdict::Replayed: return "replayed";
    }
    return "?";
}

AuthVerdict RequestAuthenticator::Check(uint8_t* datagram, size_t size, uint64_t nowUs) {
    // This also keeps the subtraction below from wrapping and guarantees a full header to decode.
    if (size < ctlmsg::kHeaderSize + kAuthTrailerSize) return AuthVerdict::Unsigned;
    // The trailer follows exactly the header's Len bytes of data.
    const uint64_t dataLen = ctlmsg::DecodeHeader(datagram).len;
    if (dataLen != size - ctlmsg::kHeaderSize - kAuthTrailerSize) return AuthVerdict::Unsigned;
    const size_t signedSize = size - kAuthTagSize;
    const auto tag = Hmac(key_.data(), key_.size(), datagram, signedSize);
    // The comparison takes the same time wherever the first difference lies. It comes before the
    // freshness is used, so only signed times are judged.
    if (mbedtls_ct_memcmp(tag.data(), datagram + signedSize, tag.size()) != 0) return AuthVerdict::Forged;
    const uint64_t freshness = ReadLe64(datagram + signedSize - kAuthFreshnessSize);
    if (Distance(freshness, nowUs) > kFreshnessWindowUs) return AuthVerdict::Stale;
    // An equal time is refused too, which stops a second copy of an accepted request. The mark
    // moves only on acceptance, so a rejected datagram cannot shift it.
    if (freshness <= lastUs_) return AuthVerdict::Replayed;
    lastUs_ = freshness;
    std::memset(datagram + signedSize - kAuthFreshnessSize, 0, kAuthTrailerSize);
    return AuthVerdict::Accepted;
}
