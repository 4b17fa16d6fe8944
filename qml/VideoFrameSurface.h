#pragma once

#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QVideoFrame>
#include <QtQml/qqmlregistration.h>

class QVideoSink;

// Paints the frames a VideoOutput receives. Qt Quick's software renderer
// cannot draw a VideoOutput's own node, so a window drawn by that renderer
// shows this surface over it; the player keeps the VideoOutput as its output.
class VideoFrameSurface : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The VideoOutput whose frames are painted.
    Q_PROPERTY(QObject* output READ output WRITE setOutput NOTIFY outputChanged)

public:
    explicit VideoFrameSurface(QQuickItem* parent = nullptr);

    QObject* output() const { return m_output; }
    void setOutput(QObject* output);

    void paint(QPainter* painter) override;

signals:
    void outputChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void takeFrame(const QVideoFrame& frame);

    QPointer<QObject> m_output;
    QPointer<QVideoSink> m_sink;
    QMutex m_frameLock;
    QVideoFrame m_frame;
    QImage m_image;
    bool m_frameChanged = false;
};
