// Feeds a 10 MB and a 100 KB event stream, in 64 KB chunks, through the stream reader's decoder
// and framer (no network) and prints MB/s, events/s and the per-event cost of each. The ratio of
// the two per-event costs stays near 1 when the reader is linear in its input; a reader that
// re-copied or re-scanned its buffer per event would show the large stream far slower per event.
// A third line feeds one 2 MB event in 64 KB chunks, where a quadratic buffer would also show.
//   bench-realtime [rounds]
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "services/RealtimeStream.h"

namespace {

constexpr qsizetype kChunk = 64 * 1024;

// Realistic project and notification events, with some non-ASCII text, and a keep-alive now and
// then, as the realtime database writes them.
QByteArray makeStream(qsizetype minBytes)
{
    QByteArray out;
    out.reserve(minBytes + 1024);
    for (int i = 0; out.size() < minBytes; ++i) {
        if (i % 50 == 49) {
            out += "event: keep-alive\ndata: null\n\n";
            continue;
        }
        const QByteArray key = "-Nx" + QByteArray::number(1000000 + i);
        if (i % 2 == 0)
            out += "event: put\ndata: {\"path\":\"/" + key + "\",\"data\":{\"event\":\"issue_updated\",\"data\":{\"issue_id\":\""
                   "3f2a1c9e-" + QByteArray::number(i) + "\",\"title\":\"Fix the login flow \xE2\x80\x94 caf\xC3\xA9 \xF0\x9F\x9A\x80\","
                   "\"position\":" + QByteArray::number(i % 97) + "}}}\n\n";
        else
            out += "event: patch\ndata: {\"path\":\"/" + key + "\",\"data\":{\"event\":\"notification_created\",\"data\":"
                   "{\"notification\":{\"id\":\"n" + QByteArray::number(i) + "\",\"title\":\"Mentioned\",\"message\":\"Ada "
                   "mentioned you in #general\",\"read\":false,\"created_at\":\"2024-05-01T10:00:00Z\"}}}}\n\n";
    }
    return out;
}

struct Result
{
    double seconds = 0;   // best round
    qint64 events = 0;
};

// Best of `rounds`, each feeding the stream `repeat` times through a fresh framer.
Result measure(const QByteArray &stream, int repeat, int rounds)
{
    Result best;
    best.seconds = 1e30;
    for (int r = 0; r < rounds; ++r) {
        qint64 events = 0;
        std::size_t checksum = 0;
        const realtime::MessageHandler count = [&](const Json &m) {
            ++events;
            checksum += m.size();
        };
        QElapsedTimer clock;
        clock.start();
        for (int k = 0; k < repeat; ++k) {
            SseFramer framer;
            for (qsizetype at = 0; at < stream.size(); at += kChunk) {
                const QByteArrayView piece = QByteArrayView(stream).sliced(at, std::min(kChunk, stream.size() - at));
                if (!framer.feedBytes(piece, count))
                    qFatal("the benchmark stream is not valid UTF-8");
            }
        }
        const double s = double(clock.nsecsElapsed()) / 1e9;
        if (checksum == 0)
            qFatal("no events were delivered");
        if (s < best.seconds)
            best = {s, events / repeat};
    }
    best.seconds /= repeat;
    return best;
}

void print(const char *label, const QByteArray &stream, const Result &r)
{
    const double mb = double(stream.size()) / (1024.0 * 1024.0);
    std::printf("%-22s %9.2f KB  %8lld events  %9.3f ms  %8.1f MB/s  %11.0f events/s  %8.0f ns/event\n", label,
                stream.size() / 1024.0, static_cast<long long>(r.events), r.seconds * 1e3, mb / r.seconds,
                r.events / r.seconds, r.seconds * 1e9 / double(std::max<qint64>(r.events, 1)));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    const QByteArray large = makeStream(10 * 1024 * 1024);
    const QByteArray small = makeStream(100 * 1024);
    const QByteArray bigEvent =
        "event: put\ndata: {\"path\":\"/-big\",\"data\":\"" + QByteArray(2 * 1024 * 1024, 'x') + "\"}\n\n";

    // Warm-up, so the first measurement does not pay for page faults and lazy initialisation.
    measure(small, 20, 1);

    const Result rl = measure(large, 1, rounds);
    const Result rs = measure(small, 100, rounds);
    const Result rb = measure(bigEvent, 1, rounds);

    std::printf("Realtime stream reader: UTF-8 decoding, framing and JSON parsing, %lld KB chunks, best of %d\n",
                static_cast<long long>(kChunk / 1024), rounds);
    print("10 MB stream", large, rl);
    print("100 KB stream", small, rs);
    print("one 2 MB event", bigEvent, rb);
    const double perEventLarge = rl.seconds / double(rl.events);
    const double perEventSmall = rs.seconds / double(rs.events);
    std::printf("per-event cost ratio (10 MB / 100 KB): %.2f  (1.00 = linear)\n", perEventLarge / perEventSmall);
    return 0;
}
