// Third-party headers that most of the libraries' sources include, compiled
// once for each set of Qt modules a library sees and shared by the libraries
// of that set (see cmake/PortavoPrecompiled.cmake). Only headers from
// outside the tree belong here: a project header would rebuild every
// library on each change. A Qt module's headers come in only where the
// library links that module (its include folder is on the path). Qt's
// keyword macros (emit, signals, slots, foreach, forever) are therefore
// defined in every source of such a library: a source that uses one as a
// name is left out of the header (SKIP_PRECOMPILE_HEADERS).
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QRegularExpression>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QVector>
#include <QtGlobal>

#if __has_include(<QImage>)
#include <QColor>
#include <QImage>
#endif
#if __has_include(<QTcpSocket>)
#include <QHostAddress>
#include <QTcpSocket>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>
