// Authenticated control requests, the recorder's "control_auth" installation setting (off by
// default: clients that do not sign keep working). The message format stays as it is; a signed
// request carries a trailer after its data (after the header's Len bytes):
//
//   8 bytes   freshness: the sender's clock, microseconds since 1970-01-01 UTC, little-endian
//   32 bytes  tag: HMAC-SHA-256 over every byte before it (header, data, freshness)
//
// keyed with HMAC-SHA-256(kit AES key, "airbond control request key v1"): the kit key itself
// never signs. The recorder takes a request whose tag matches, whose freshness lies within
// kFreshnessWindowUs of its own clock, and is later than every request it took since it started
// (so the sender's and the recorder's clocks must agree within that window). A recorder that
// requires signatures drops everything else unanswered; replies are unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr const char* kSettingControlAuth = "control_auth";  // 0 or 1
constexpr size_t kAuthFreshnessSize = 8;
constexpr size_t kAuthTagSize = 32;
constexpr size_t kAuthTrailerSize = kAuthFreshnessSize + kAuthTagSize;
constexpr uint64_t kFreshnessWindowUs = 30ull * 1000 * 1000;

using ControlKey = std::array<uint8_t, 32>;

ControlKey DeriveControlKey(const uint8_t aesKey[16]);

// Microseconds since 1970 by the system clock.
uint64_t WallClockUs();

// Appends freshness and tag to a request built by ctlmsg::BuildRequest.
void SignRequest(std::vector<uint8_t>& request, const ControlKey& key, uint64_t freshnessUs);

enum class AuthVerdict { Accepted, Unsigned, Forged, Stale, Replayed };
const char* AuthVerdictText(AuthVerdict verdict);

class RequestAuthenticator {
public:
    // Requests signed before `startUs` (the recorder's start) are never taken.
    RequestAuthenticator(const ControlKey& key, uint64_t startUs) : key_(key), lastUs_(startUs) {}

    // Checks one received datagram of `size` bytes. On acceptance the trailer is cleared, so the
    // handlers see the request as an unsigned one.
    AuthVerdict Check(uint8_t* datagram, size_t size, uint64_t nowUs);

private:
    ControlKey key_;
    uint64_t lastUs_;
};
