/*
 * Frames go from the sink to takeFrame(), which keeps the latest and asks for a repaint, and then
 * to paint(), which converts and draws it. Painting may run on the render thread, so m_frame and
 * m_frameChanged are touched only under m_frameLock, while m_image is used by paint() alone.
 */
#include "VideoFrameSurface.h"

#include <QMutexLocker>
#include <QPainter>
#include <QVideoSink>

VideoFrameSurface::VideoFrameSurface(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
}

void VideoFrameSurface::setOutput(QObject* output)
{
    if (output == m_output)
        return;
    // Without this the previous output's sink would go on delivering its frames here.
    if (m_sink)
        disconnect(m_sink, nullptr, this, nullptr);
    m_output = output;
    QVideoSink* sink = nullptr;
    if (output)
        QMetaObject::invokeMethod(output, "videoSink", Q_RETURN_ARG(QVideoSink*, sink));
    m_sink = sink;
    // Frames arrive on the player's thread; they are painted on ours.
    if (m_sink)
        connect(m_sink, &QVideoSink::videoFrameChanged, this, &VideoFrameSurface::takeFrame, Qt::QueuedConnection);
    // Shows the current frame at once, as a paused player may send no other; without a sink, an
    // invalid frame clears the picture.
    takeFrame(m_sink ? m_sink->videoFrame() : QVideoFrame());
    emit outputChanged();
}

void VideoFrameSurface::itemChange(ItemChange change, const ItemChangeData& value)
{
    // A hidden surface converts nothing; shown again, it starts from the
    // frame the sink holds now.
    if (change == ItemVisibleHasChanged && value.boolValue)
        takeFrame(m_sink ? m_sink->videoFrame() : QVideoFrame());
    QQuickPaintedItem::itemChange(change, value);
}

void VideoFrameSurface::takeFrame(const QVideoFrame& frame)
{
    if (!isVisible())
        return;
    {
        const QMutexLocker locker(&m_frameLock);
        m_frame = frame;
        m_frameChanged = true;
    }
    update();
}

void VideoFrameSurface::paint(QPainter* painter)
{
    {
        // Only the newest frame is converted, however many came since.
        const QMutexLocker locker(&m_frameLock);
        if (m_frameChanged) {
            m_image = m_frame.isValid() ? m_frame.toImage() : QImage();
            // Lets go of the frame's buffer once the image holds its pixels; later repaints reuse
            // the image.
            m_frame = QVideoFrame();
            m_frameChanged = false;
        }
    }
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    // A 1920x1080 frame in an 800x600 item becomes 800x450, drawn 75 below the top.
    const QSizeF fitted = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, m_image);
}
