# Precompiled headers for the targets whose sources spend most of their
# compile time parsing the same Qt and GoogleTest headers (three fifths of a
# test source's time). A target gets the list that matches what it links;
# sources keep their own includes, so each still builds without it.

set(VEMTRA_PCH_STD <algorithm> <functional> <map> <memory> <string> <vector>)
set(VEMTRA_PCH_QT_CORE
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo>
  <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QObject> <QPointer>
  <QRegularExpression> <QSet> <QStandardPaths> <QString> <QStringList> <QTimer> <QUrl>
  <QVariant> <QVariantList> <QVariantMap> <QAbstractListModel>)
set(VEMTRA_PCH_QT_TEST <QProcess> <QSignalSpy> <QTemporaryDir> <QTest>)
set(VEMTRA_PCH_GTEST <gtest/gtest.h>)
# What the QML compiler's output includes: four fifths of each such source's
# time.
set(VEMTRA_PCH_QML
  <QtQml/qqmlprivate.h> <QtQml/qjsengine.h> <QtQml/qjsprimitivevalue.h> <QtQml/qjsvalue.h>
  <QtQml/qqmlcomponent.h> <QtQml/qqmlcontext.h> <QtQml/qqmlengine.h> <type_traits>)

option(VEMTRA_PRECOMPILED_HEADERS "Precompile the headers most sources share" ON)

# vemtra_precompile(target [QT] [QT_TEST] [GTEST] [QML])
function(vemtra_precompile target)
  if(NOT VEMTRA_PRECOMPILED_HEADERS)
    return()
  endif()
  cmake_parse_arguments(PCH "QT;QT_TEST;GTEST;QML" "" "" ${ARGN})
  set(headers ${VEMTRA_PCH_STD})
  if(PCH_QT)
    list(APPEND headers ${VEMTRA_PCH_QT_CORE})
  endif()
  if(PCH_QT_TEST)
    list(APPEND headers ${VEMTRA_PCH_QT_TEST})
  endif()
  if(PCH_GTEST)
    list(APPEND headers ${VEMTRA_PCH_GTEST})
  endif()
  if(PCH_QML)
    list(APPEND headers ${VEMTRA_PCH_QML})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# vemtra_precompile_like(target other): the headers `other` precompiles, used
# as they are instead of compiled again. Only for a target built with the same
# definitions and options as `other` (the compiler ignores, with a warning, a
# precompiled header made under other definitions).
function(vemtra_precompile_like target other)
  if(VEMTRA_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${other})
  endif()
endfunction()

# Sources compiled a few to a translation unit: most of a source's time goes
# into the same Qt, GoogleTest and project headers (and into loading the
# precompiled ones), which a batch does once.
option(VEMTRA_UNITY_BUILD "Compile the sources of the larger targets in batches" ON)

# vemtra_batch_sources(target [ALONE source...]): ALONE sources (absolute, or
# relative to the calling folder) are compiled on their own, since a file-local
# name of theirs is also a neighbour's. A source's own compile definitions do not
# reach the batch it joins: a build setting a source needs goes into a
# configured header instead.
function(vemtra_batch_sources target)
  if(NOT VEMTRA_UNITY_BUILD)
    return()
  endif()
  cmake_parse_arguments(BATCH "" "" "ALONE" ${ARGN})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(BATCH_ALONE)
    set_source_files_properties(${BATCH_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
