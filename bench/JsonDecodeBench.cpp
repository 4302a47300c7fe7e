// Decoding a directory answer of almost 16 MiB, side by side in one run:
// - the message decoder the client uses (straight into the values);
// - the tree codings of the same values (a document tree, then the values);
// - simdjson's on-demand API straight into the same values (strings made
//   QString, the directory validated the same way), a comparison only: it
//   keeps none of the decoder's rules about unknown keys, nulls and variants;
// - copying the bytes once, the floor.
// Each reports "peak_extra_MiB": how far the process's resident memory rose
// above where it stood before the decode, beside the answer's own size. The
// same figure for an answer of 16 MiB of empty arrays ("[[],[],...]"), the
// worst shape for a document tree and for the parser's index. The message
// decoder runs on the bytes as the transport hands them back (with room after
// them, read in place) and, beside that, on bytes without that room (copied).

#include "LargeDirectory.h"
#include "ResidentMemory.h"
#include "SimdjsonDirectory.h"

#include <core/catalog/CatalogDirectory.h>
#include <runtime/json/Json.h>
#include <service-protocol/messages/SourceMessages.h>
#include <service-protocol/messages/SourceServiceProtocol.h>

#include <QDateTime>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstring>
#include <string_view>
#include <vector>

using namespace ferrotune;

namespace {

constexpr double mebibyte = 1024.0 * 1024.0;

QByteArray largeDirectoryAnswer()
{
    static const QByteArray bytes = encodeSourceResponse(
        SourceResponse(QUuid::createUuid(), SourcePayload::directory(bench::largeDirectory())));
    return bytes;
}

// An answer of 16 MiB whose directory is "[[],[],...]".
QByteArray emptyArraysAnswer()
{
    static const QByteArray bytes = [] {
        const QByteArray head = R"({"version":2,"id":")" +
                                QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1() +
                                R"(","payload":{"directory":{"_0":[)";
        const QByteArray tail = "[]]}}}";
        const qsizetype room = 16 * 1024 * 1024 - head.size() - tail.size();
        QByteArray body;
        body.reserve(room);
        while (body.size() + 3 <= room) {
            body.append("[],");
        }
        return head + body + tail;
    }();
    return bytes;
}

using bench::peakExtraMiB;

// The answer's directory through simdjson's on-demand API.
CatalogDirectory onDemandAnswer(const simdjson::padded_string& json)
{
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document document = parser.iterate(json);
    simdjson::ondemand::object payload = document["payload"].get_object();
    simdjson::ondemand::object directory = payload["directory"].get_object();
    return bench::simdjsonDirectory(directory["_0"].get_object());
}

// The bytes as the transport hands them back: spare room after the body.
QByteArray asReceived(const QByteArray& bytes)
{
    return bench::withRoomAfter(bytes, SourceServiceProtocol::decoderSlackBytes);
}

using bench::withoutRoom;

void reportAnswer(benchmark::State& state, const QByteArray& bytes, double peak)
{
    state.counters["answer_MiB"] = double(bytes.size()) / mebibyte;
    state.counters["peak_extra_MiB"] = peak;
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void sourceDecodeLargeDirectory(benchmark::State& state, const QByteArray& bytes)
{
    for (auto _ : state) {
        const SourceResponse response = decodeSourceResponse(bytes);
        benchmark::DoNotOptimize(response.payload.value().index());
    }
    const double peak = peakExtraMiB([&] { benchmark::DoNotOptimize(decodeSourceResponse(bytes).id); });
    reportAnswer(state, bytes, peak);
}

void BM_SourceDecodeLargeDirectory(benchmark::State& state)
{
    sourceDecodeLargeDirectory(state, asReceived(largeDirectoryAnswer()));
}
BENCHMARK(BM_SourceDecodeLargeDirectory)->Unit(benchmark::kMillisecond);

void BM_SourceDecodeLargeDirectoryCopied(benchmark::State& state)
{
    sourceDecodeLargeDirectory(state, withoutRoom(largeDirectoryAnswer()));
}
BENCHMARK(BM_SourceDecodeLargeDirectoryCopied)->Unit(benchmark::kMillisecond);

SourceResponse treeDecode(const QByteArray& bytes)
{
    return decodeJsonBytes<SourceResponse>(bytes, SourceServiceProtocol::codingOptions());
}

void BM_TreeDecodeLargeDirectory(benchmark::State& state)
{
    const QByteArray bytes = largeDirectoryAnswer();
    for (auto _ : state) {
        const SourceResponse response = treeDecode(bytes);
        benchmark::DoNotOptimize(response.payload.value().index());
    }
    const double peak = peakExtraMiB([&] { benchmark::DoNotOptimize(treeDecode(bytes).id); });
    reportAnswer(state, bytes, peak);
}
BENCHMARK(BM_TreeDecodeLargeDirectory)->Unit(benchmark::kMillisecond);

void BM_DecodeDirectorySimdjsonOnDemand(benchmark::State& state)
{
    const QByteArray bytes = largeDirectoryAnswer();
    const simdjson::padded_string json(bytes.constData(), std::size_t(bytes.size()));
    try {
        for (auto _ : state) {
            const CatalogDirectory directory = onDemandAnswer(json);
            benchmark::DoNotOptimize(directory.collections().size());
        }
        const double peak = peakExtraMiB([&] {
            const simdjson::padded_string copy(bytes.constData(), std::size_t(bytes.size()));
            benchmark::DoNotOptimize(onDemandAnswer(copy).pageSize());
        });
        reportAnswer(state, bytes, peak);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_DecodeDirectorySimdjsonOnDemand)->Unit(benchmark::kMillisecond);

void BM_CopyDirectoryAnswer(benchmark::State& state)
{
    const QByteArray bytes = largeDirectoryAnswer();
    std::vector<char> target(std::size_t(bytes.size()));
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.constData(), target.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    reportAnswer(state, bytes, 0);
}
BENCHMARK(BM_CopyDirectoryAnswer)->Unit(benchmark::kMillisecond);

// 16 MiB of empty arrays, refused: by the message decoder, and by the tree
// codings after building the tree.
void decodeEmptyArrays(benchmark::State& state, SourceResponse (*decode)(const QByteArray&))
{
    const QByteArray bytes = asReceived(emptyArraysAnswer());
    auto run = [&] {
        try {
            benchmark::DoNotOptimize(decode(bytes).id);
        } catch (const std::exception&) {
        }
    };
    for (auto _ : state) {
        run();
    }
    reportAnswer(state, bytes, peakExtraMiB(run));
}

void BM_DecodeEmptyArrays(benchmark::State& state)
{
    decodeEmptyArrays(state, &decodeSourceResponse);
}
BENCHMARK(BM_DecodeEmptyArrays)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TreeDecodeEmptyArrays(benchmark::State& state)
{
    decodeEmptyArrays(state, &treeDecode);
}
BENCHMARK(BM_TreeDecodeEmptyArrays)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
