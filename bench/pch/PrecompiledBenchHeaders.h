// Third-party headers that most benchmark programs include, directly or
// through the product's headers, compiled once for all of them (see
// portavo_add_benchmark). Only headers from outside the tree belong here.
// Qt's keyword macros (emit, signals, slots, foreach, forever) are therefore
// defined in every program: a source that uses one as a name is left out of
// the header (SKIP_PRECOMPILE_HEADERS).
#pragma once

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>
