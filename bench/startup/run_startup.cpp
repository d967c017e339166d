// Times each program from process start to its first painted frame and reads its resident memory
// two seconds later, alternating the two programs over several rounds. Prints medians and ratios.
//   bench-startup [rounds]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
struct Sample
{
    double firstFrameMs = -1;
    double rssMiB = -1;
};

double residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

Sample runOnce(const QString &program, const QProcessEnvironment &env)
{
    Sample s;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    p.start(program, {});
    if (!p.waitForStarted(10000))
        return s;
    QByteArray out;
    while (!out.contains("first-frame") && clock.elapsed() < 20000) {
        if (!p.waitForReadyRead(20000))
            break;
        out += p.readAllStandardOutput();
    }
    if (out.contains("first-frame")) {
        s.firstFrameMs = clock.nsecsElapsed() / 1e6;
        QThread::msleep(2000);
        s.rssMiB = residentMiB(p.processId());
    }
    p.kill();
    p.waitForFinished(5000);
    return s;
}

double median(std::vector<double> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QTemporaryDir home;   // a fresh user: no settings, no session, no keychain
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), env.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.insert(QStringLiteral("VELMORA_NO_KEYCHAIN"), QStringLiteral("1"));
    env.insert(QStringLiteral("VELMORA_NO_DESKTOP_ENTRY"), QStringLiteral("1"));
    env.insert(QStringLiteral("VELMORA_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    std::vector<double> vt, vm, bt, bm;
    for (int i = 0; i < rounds; ++i) {
        const Sample bare = runOnce(QStringLiteral(BARE_BINARY), env);
        const Sample client = runOnce(QStringLiteral(VELMORA_BINARY), env);
        bt.push_back(bare.firstFrameMs);
        bm.push_back(bare.rssMiB);
        vt.push_back(client.firstFrameMs);
        vm.push_back(client.rssMiB);
        std::printf("round %d: velmora %.1f ms %.1f MiB | bare %.1f ms %.1f MiB\n", i + 1, client.firstFrameMs,
                    client.rssMiB, bare.firstFrameMs, bare.rssMiB);
    }
    const double t1 = median(vt), t2 = median(bt), m1 = median(vm), m2 = median(bm);
    if (t1 < 0 || t2 < 0) {
        std::fprintf(stderr, "bench-startup: a program never reported its first frame\n");
        return 1;
    }
    std::printf("\nmedian of %d rounds (platform %s)\n", rounds, qPrintable(env.value(QStringLiteral("QT_QPA_PLATFORM"))));
    std::printf("  first painted frame: velmora %.1f ms, bare window %.1f ms, ratio %.2f\n", t1, t2, t1 / t2);
    std::printf("  resident memory 2 s later: velmora %.1f MiB, bare window %.1f MiB, ratio %.2f\n", m1, m2, m1 / m2);
    return 0;
}
