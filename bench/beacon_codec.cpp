// Cost of writing and reading beacon user data: every scan decodes up to eight records, one-key
// pairing a pairing record per neighbour. The whole-record codecs first, then their cipher and
// base64 parts.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <string>

#include "support/WireFormats.h"
#include "support/aes.h"
#include "support/base64.h"

namespace {

// Encoding and decoding share this key, so the decode benchmarks read records sealed with the key
// they use.
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

wire::Beacon SomeBeacon() {
    wire::Beacon b;
    b.level = 2;
    b.rela = 87;
    std::strcpy(b.passwd, "pass phrase");
    std::strcpy(b.ssid, "CAM_AP_1");
    b.wpa = 1;
    return b;
}

wire::Pairing SomePairing() {
    wire::Pairing p;
    std::strcpy(p.passwd, "pass phrase");
    std::strcpy(p.ssid, "CAM_AP_1");
    std::strcpy(p.macText, "A4:5E:60:11:22:33");
    p.repeater = 1;
    return p;
}

// A whole record to its text.
void BM_Encode(benchmark::State& state, const std::function<std::string()>& encode) {
    // The call through std::function is part of the measured time, and DoNotOptimize keeps the
    // compiler from dropping the unused result.
    for (auto _ : state) benchmark::DoNotOptimize(encode());
}
// The record is built inside the lambda, so filling its fields is timed along with the encoding.
BENCHMARK_CAPTURE(BM_Encode, beacon, [] { return wire::EncodeBeacon(SomeBeacon(), kKey); });
BENCHMARK_CAPTURE(BM_Encode, pairing, [] { return wire::EncodePairing(SomePairing(), kKey); });

// A record's text to its fields, checked.
void BM_Decode(benchmark::State& state, const std::string& text,
               const std::function<bool(const std::string&)>& decode) {
    for (auto _ : state) benchmark::DoNotOptimize(decode(text));
}
// The text argument is encoded once, when the benchmark is registered during static
// initialisation, so the loop times decoding alone. The lambda reduces the optional result to
// whether the record was accepted.
BENCHMARK_CAPTURE(BM_Decode, beacon, wire::EncodeBeacon(SomeBeacon(), kKey),
                  [](const std::string& t) { return wire::DecodeBeacon(t.data(), t.size(), kKey).has_value(); });
BENCHMARK_CAPTURE(BM_Decode, pairing, wire::EncodePairing(SomePairing(), kKey),
                  [](const std::string& t) { return wire::DecodePairing(t.data(), t.size(), kKey).has_value(); });

// What parent scanning does per record (decode in place), and a connection once (unseal).
void BM_ReadScannedBeacon(benchmark::State& state) {
    // Encoded once outside the loop, so only the two reading steps below are timed.
    const std::string text = wire::EncodeBeacon(SomeBeacon(), kKey);
    uint8_t record[257];
    char passwd[wire::kFieldSize], ssid[wire::kFieldSize];
    for (auto _ : state) {
        wire::DecodeUserData(text.data(), text.size(), record, sizeof record);
        wire::OpenBeaconCredentials(record, kKey, passwd, ssid);
        benchmark::DoNotOptimize(passwd);
        benchmark::DoNotOptimize(ssid);
    }
}
BENCHMARK(BM_ReadScannedBeacon);

void BM_EncryptRecordFields(benchmark::State& state) {
    // The rest of the array after the text is zero. Encryption works in place, so each pass
    // encrypts the output of the one before; the amount of work stays the same because it depends
    // on the length.
    uint8_t fields[2 * wire::kFieldSize] = "pass phrase";
    for (auto _ : state) {
        AES_ctx ctx;
        // Set up again on every pass, so the key expansion counts towards the cost and each pass
        // starts from the same IV.
        AES_init_ctx_iv(&ctx, kKey, wire::kBeaconIv);
        AES_CBC_encrypt_buffer(&ctx, fields, wire::kFieldSize);
        // The context carries the chaining value on from the first call, so the second field
        // continues the same CBC chain. Each length must be a multiple of the 16-byte block.
        AES_CBC_encrypt_buffer(&ctx, fields + wire::kFieldSize, wire::kFieldSize);
        benchmark::DoNotOptimize(fields);
    }
}
BENCHMARK(BM_EncryptRecordFields);

void BM_EncodeRecord(benchmark::State& state) {
    unsigned char record[wire::kBeaconSize];
    // Gives the buffer defined contents before it is read; the length of the base64 text depends
    // only on the record's size.
    std::memset(record, 0x5A, sizeof record);
    for (auto _ : state) benchmark::DoNotOptimize(base64::Encode(record, sizeof record));
}
BENCHMARK(BM_EncodeRecord);

void BM_DecodeRecord(benchmark::State& state) {
    unsigned char record[wire::kBeaconSize];
    std::memset(record, 0x5A, sizeof record);
    // Prepared before the loop, so the encoding is left out of the decode time.
    std::string text = base64::Encode(record, sizeof record);
    for (auto _ : state) {
        int n = 0;
        benchmark::DoNotOptimize(base64::Decode(text.data(), static_cast<int>(text.size()), n));
    }
}
BENCHMARK(BM_DecodeRecord);

}  // namespace

BENCHMARK_MAIN();
