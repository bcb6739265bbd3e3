// Reading a buddy list reply of about 12 MB with 1000 entries (the most the
// client takes), laid out two ways: entries of 12 kB each (fields the client
// does not read make up the rest), and a hostile reply whose entries never
// close, followed by 12 MB of such fields. Measured:
// the client's own parse, and beside it the reply read with one plain tag
// search per entry and field (how the client read it before) and through
// the index.
#include <Lobby.h>
#include <benchmark/benchmark.h>

#include <string>

#include "httptext/TaggedReply.h"
#include "httptext/TaggedText.h"

class CLobbyProbe {
public:
    static int Parse(CLobby& lobby, const std::string& reply) {
        lobby.ReleaseAdrBooks();
        return lobby.ParseAddressData(reply);
    }
};

namespace {

constexpr int kEntries = 1000;
constexpr size_t kEntryBytes = 12 * 1024;
const char* const kFields[] = {"UID", "GNM", "NIC", "LIP", "GIP",
                               "STS", "TC1", "TC2", "UD1", "UD2"};

std::string Entry(int i) {
    return "<UID>" + std::to_string(200000000000LL + i) + "</UID><GNM>Friends</GNM><LIP>10.0.0." +
           std::to_string(i % 250) + "</LIP><GIP>198.51.100.7</GIP><STS>1</STS><TC1>5060</TC1>" +
           "<TC2>0</TC2><UD1>5062</UD1><UD2>0</UD2>";
}

// Fields the client does not read, as a server may add them: as dense in
// tags as the rest of a reply.
std::string Filler(size_t bytes) {
    std::string filler;
    filler.reserve(bytes + 8);
    while (filler.size() + 8 <= bytes) filler += "<X>1</X>";
    return filler;
}

// 0: entries of 12 kB; 1: entries without their closing tags, then filler.
const std::string& Reply(int layout) {
    static const std::string replies[2] = {
        [] {
            std::string r = "<RES>OK</RES><AID>A1</AID><USR CNT=" + std::to_string(kEntries) + ">";
            for (int i = 1; i <= kEntries; ++i) {
                std::string entry = Entry(i);
                entry += Filler(kEntryBytes - entry.size());
                r += "<USR" + std::to_string(i) + ">" + entry + "</USR" + std::to_string(i) + ">";
            }
            return r + "</USR>";
        }(),
        [] {
            std::string r = "<RES>OK</RES><AID>A1</AID><USR CNT=" + std::to_string(kEntries) + ">";
            for (int i = 1; i <= kEntries; ++i) r += "<USR" + std::to_string(i) + ">" + Entry(i);
            r += Filler(kEntries * kEntryBytes);
            return r + "</USR>";
        }(),
    };
    return replies[layout];
}

void LobbyParsesTheBuddyList(benchmark::State& state) {
    const std::string& reply = Reply(static_cast<int>(state.range(0)));
    CLobby lobby;
    for (auto _ : state) benchmark::DoNotOptimize(CLobbyProbe::Parse(lobby, reply));
    if (lobby.GetAddressCnt() != (state.range(0) == 0 ? kEntries : 1))
        state.SkipWithError("not the entries expected");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(Reply(static_cast<int>(state.range(0))).size()));
}
BENCHMARK(LobbyParsesTheBuddyList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Reference: a plain search from the start of the block for every entry.
void PlainSearchPerEntry(benchmark::State& state) {
    const std::string& reply = Reply(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const std::string block = httptext::GetTagValue(reply, "USR");
        size_t total = 0;
        for (int i = 1; i <= kEntries; ++i) {
            const std::string entry = httptext::GetTagValue(block, "USR" + std::to_string(i));
            for (const char* field : kFields) total += httptext::GetTagValue(entry, field).size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(Reply(static_cast<int>(state.range(0))).size()));
}
BENCHMARK(PlainSearchPerEntry)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The same through the index, built once per reply.
void IndexedReply(benchmark::State& state) {
    const std::string& text = Reply(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const httptext::CTaggedReply reply(text);
        const auto block = reply.Element("USR");
        size_t total = 0;
        for (int i = 1; i <= kEntries; ++i) {
            const auto entry = reply.Element("USR" + std::to_string(i), block);
            for (const char* field : kFields) total += reply.Value(field, entry).size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(Reply(static_cast<int>(state.range(0))).size()));
}
BENCHMARK(IndexedReply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
