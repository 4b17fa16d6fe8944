/*
 * Shows a small PNG in a QML window through an asynchronous Image, notes the threads that the
 * engine holds as direct children, ends them and then takes the engine down, checking the noted
 * threads after each of the two steps.
 */
#include "app/host/EngineThreads.h"

#include <QImage>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

#include "support/StubSupportService.h"

// A window that loaded a picture asynchronously has the engine's reader thread
// running. Once its threads are ended, none of them runs or belongs to the
// engine any more, and destroying the engine leaves them alone.
TEST(EngineThreads, NoThreadOfTheEngineRunsOrIsDestroyedWithIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString picture = folder.filePath(QStringLiteral("picture.png"));
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(picture));

    auto engine = std::make_unique<QQmlEngine>();
    QQmlComponent component(engine.get());
    component.setData("import QtQuick\nWindow { width: 40; height: 40; visible: true\n"
                      "property alias status: picture.status\n"
                      "Image { id: picture; asynchronous: true; source: '"
                          + QUrl::fromLocalFile(picture).toEncoded() + "' } }\n",
                      QUrl(QStringLiteral("file:///probe/Window.qml")));
    std::unique_ptr<QObject> window(component.create());
    ASSERT_TRUE(window) << component.errorString().toStdString();
    // Status 1 is Image.Ready. Waiting for it means the picture has been read, so the reader
    // thread already exists when the engine's children are listed.
    ASSERT_TRUE(spinUntil([&] { return window->property("status").toInt() == 1; })) << "picture never shown";

    // Collected before the threads are ended, since afterwards the engine no longer lists them. A
    // QPointer turns null when its thread object is deleted, which is what the last loop tests.
    QList<QPointer<QThread>> threads;
    for (QThread* thread : engine->findChildren<QThread*>(Qt::FindDirectChildrenOnly))
        threads.append(thread);
    ASSERT_FALSE(threads.isEmpty()) << "no reader thread: the engine loads pictures some other way now";

    ovk::endEngineThreads(*engine);
    EXPECT_TRUE(engine->findChildren<QThread*>(Qt::FindDirectChildrenOnly).isEmpty());
    for (const QPointer<QThread>& thread : threads)
        EXPECT_TRUE(thread->isFinished());

    // The window goes first, because its QML objects still depend on the engine that created them.
    window.reset();
    engine.reset();
    for (const QPointer<QThread>& thread : threads)
        EXPECT_FALSE(thread.isNull());
}
