#pragma once

#include <QByteArray>
#include <QFile>

// A memory figure of the process from /proc/self/status ("VmHWM:",
// "VmRSS:"), in MiB.
inline double statusMiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray name(field);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// The peak resident memory of the process so far (or since
// resetPeakMemory()), in MiB.
inline double peakMiB()
{
    return statusMiB("VmHWM:");
}

// The resident memory now, in MiB.
inline double residentMiB()
{
    return statusMiB("VmRSS:");
}

// A fresh start for peakMiB().
inline void resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}
