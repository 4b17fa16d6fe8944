#include "app/host/ReviewDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTimer>

#include "app/host/LanguageController.h"
#include "app/host/ResultListBenchmarks.h"
#include "app/host/SettingsController.h"
#include "app/host/StartupLog.h"
#include "app/recovery/RecoveryResultModel.h"
#include "platform/UserAccess.h"

namespace ovk {

namespace {

constexpr qreal kLayoutTolerance = 2.0;

// How long a state may take to settle before it is recorded as it is: the
// usual ceiling, or the positive count of VEMTRA_UI_SETTLE_CEILING_MS for
// runs on a machine whose load would outlast it (the test runs).
int settleCeilingMs(int usualMs)
{
    bool ok = false;
    const int configured = qEnvironmentVariableIntValue("VEMTRA_UI_SETTLE_CEILING_MS", &ok);
    return ok && configured > 0 ? configured : usualMs;
}

// Every object of every visible Quick window.
QList<QObject*> objectsOfVisibleWindows()
{
    QList<QObject*> objects;
    const QList<QWindow*> topLevels = QGuiApplication::topLevelWindows();
    for (QWindow* each : topLevels) {
        auto* quick = qobject_cast<QQuickWindow*>(each);
        if (quick && quick->isVisible())
            objects += quick->findChildren<QObject*>();
    }
    return objects;
}

int nonNegativeSetting(int value)
{
    return value < 0 ? 0 : value;
}

bool isTextItem(const QQuickItem* item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

QJsonObject textRecord(const QQuickItem* item)
{
    const QFont font = item->property("font").value<QFont>();
    return QJsonObject{
        {QStringLiteral("text"), item->property("text").toString()},
        {QStringLiteral("item"), item->objectName()},
        {QStringLiteral("width"), item->width()},
        {QStringLiteral("height"), item->height()},
        {QStringLiteral("fontFamily"), font.family()},
        {QStringLiteral("fontPixelSize"), font.pixelSize()},
        {QStringLiteral("fontBold"), font.weight() > 500},
        {QStringLiteral("antialiasing"), item->antialiasing()},
        {QStringLiteral("truncated"), item->property("truncated").toBool()},
    };
}

void collectVisibleText(QQuickItem* item, QJsonArray& records)
{
    if (!item || !item->isVisible())
        return;
    if (isTextItem(item) && !item->property("text").toString().isEmpty())
        records.append(textRecord(item));
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children)
        collectVisibleText(child, records);
}

bool isExamined(const QQuickItem* item, const QString& parentType)
{
    if (item->width() <= 1.0 || item->height() <= 1.0)
        return false;
    return parentType.startsWith(QLatin1String("QQuickRowLayout"))
           || parentType.startsWith(QLatin1String("QQuickColumnLayout"))
           || parentType.startsWith(QLatin1String("QQuickGridLayout"))
           || item->objectName().startsWith(QLatin1String("layout."))
           || QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("QQuickPopupItem"));
}

void collectLayout(QQuickItem* item, QQuickItem* content, QJsonArray& records)
{
    if (!item || !item->isVisible())
        return;
    QQuickItem* parent = item->parentItem();
    const QString parentType = parent ? QString::fromLatin1(parent->metaObject()->className()) : QString();
    if (parent && isExamined(item, parentType)) {
        const QRectF bounds(-kLayoutTolerance, -kLayoutTolerance, parent->width() + 2 * kLayoutTolerance,
                            parent->height() + 2 * kLayoutTolerance);
        const bool fits = bounds.contains(QRectF(item->x(), item->y(), item->width(), item->height()));
        const QString type = QString::fromLatin1(item->metaObject()->className());
        if (!fits || item->objectName().startsWith(QLatin1String("layout."))
            || type.startsWith(QLatin1String("QQuickPopupItem"))) {
            const QPointF origin = content ? item->mapToItem(content, QPointF(0, 0)) : item->position();
            records.append(QJsonObject{
                {QStringLiteral("item"), item->objectName()},
                {QStringLiteral("type"), type},
                {QStringLiteral("parentType"), parentType},
                {QStringLiteral("x"), origin.x()},
                {QStringLiteral("y"), origin.y()},
                {QStringLiteral("width"), item->width()},
                {QStringLiteral("height"), item->height()},
                {QStringLiteral("parentWidth"), parent->width()},
                {QStringLiteral("parentHeight"), parent->height()},
                {QStringLiteral("fitsParent"), fits},
            });
        }
        if (!fits)
            startupLog::setQmlFailure(
                QStringLiteral("item \"%1\" (%2) at %3,%4 size %5x%6 lies outside its parent %7 of %8x%9")
                    .arg(item->objectName().isEmpty() ? QStringLiteral("(unnamed)") : item->objectName(), type)
                    .arg(item->x())
                    .arg(item->y())
                    .arg(item->width())
                    .arg(item->height())
                    .arg(parentType)
                    .arg(parent->width())
                    .arg(parent->height()));
    }
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children)
        collectLayout(child, content, records);
}

// The button whose label `item` is, when it is one (the label sits in the
// button's content item, at most a few levels down).
QQuickItem* labelledButton(QQuickItem* item)
{
    QQuickItem* at = item->parentItem();
    for (int level = 0; at && level < 4; ++level, at = at->parentItem()) {
        if (at->inherits("QQuickAbstractButton"))
            return at;
    }
    return nullptr;
}

// The text a one-line item paints at its width, as its elision leaves it.
QString paintedText(const QQuickItem* item, const QString& text)
{
    const int elide = item->property("elide").toInt();
    // Text.ElideNone (3) paints the whole line past the item's edge, which
    // its neighbours or a clip cover: what fits is read as cut on the right.
    const Qt::TextElideMode mode = elide >= 0 && elide <= 2 ? Qt::TextElideMode(elide) : Qt::ElideRight;
    return QFontMetricsF(item->property("font").value<QFont>()).elidedText(text, mode, item->width());
}

// What a cut text loses: a button's command ("button"), a field's
// placeholder, which has no tool tip to show it whole ("placeholder"), a
// figure (a count, a percentage, a size that is no longer whole: "figure"),
// or only words of a label that may give way ("label").
QString cutTextKind(QQuickItem* item, const QString& text)
{
    if (item->inherits("QQuickPlaceholderText"))
        return QStringLiteral("placeholder");
    if (QQuickItem* button = labelledButton(item)) {
        // A left-aligned button is a row carrying a name; other texts in a
        // button (a row's second line) are labels or figures of their own.
        const QVariant alignment = button->property("textAlignment");
        if (alignment.isValid() && alignment.toInt() == Qt::AlignLeft)
            return QStringLiteral("label");
        if (button->property("text").toString() == text)
            return QStringLiteral("button");
    }
    // A number standing on its own ("5", "4.00 KB", "45 %"), not one inside
    // a name ("v1", "IMG_0001").
    static const QRegularExpression figure(
        QStringLiteral("(?<![\\w.])[0-9][0-9.,:/]*(?:\\s?(?:%|[KMGT]?B\\b|GHz))?"));
    if (item->property("wrapMode").toInt() != 0)
        return QStringLiteral("label");
    const QString painted = paintedText(item, text);
    auto figures = figure.globalMatch(text);
    while (figures.hasNext()) {
        if (!painted.contains(figures.next().captured()))
            return QStringLiteral("figure");
    }
    return QStringLiteral("label");
}

// A text whose painted text is cut: elided or clipped to fewer lines, or one
// line wider than its item.
bool isCutText(const QQuickItem* item)
{
    if (!item->inherits("QQuickText") || item->width() <= 1.0)
        return false;
    if (item->property("truncated").toBool())
        return true;
    // Text.NoWrap is 0 and Text.ElideNone is 3.
    const bool oneLine = item->property("wrapMode").toInt() == 0 && item->property("elide").toInt() == 3;
    return oneLine && item->implicitWidth() > item->width() + 1.0;
}

// Where a text item paints its text, in its parent's coordinates: its
// content box placed by its alignment, which an unwrapped, unelided line
// lets run past the item's own edges.
QRectF paintedBox(const QQuickItem* item)
{
    const qreal contentWidth = item->property("contentWidth").toReal();
    const qreal contentHeight = item->property("contentHeight").toReal();
    const int horizontal = item->property("effectiveHorizontalAlignment").toInt();
    const int vertical = item->property("verticalAlignment").toInt();
    qreal left = 0.0;
    if (horizontal & Qt::AlignRight)
        left = item->width() - contentWidth;
    else if (horizontal & Qt::AlignHCenter)
        left = (item->width() - contentWidth) / 2;
    qreal top = 0.0;
    if (vertical & Qt::AlignBottom)
        top = item->height() - contentHeight;
    else if (vertical & Qt::AlignVCenter)
        top = (item->height() - contentHeight) / 2;
    return QRectF(item->x() + left, item->y() + top, contentWidth, contentHeight);
}

// A text painted past its parent's edges runs over its neighbours; one whose
// parent clips it shows cut at most, which the cut marks tell.
bool paintsOutsideParent(const QQuickItem* item)
{
    const QQuickItem* parent = item->parentItem();
    if (!parent || !item->inherits("QQuickText") || item->clip() || parent->clip())
        return false;
    // Compared edge by edge: a title given no room paints nothing, and an
    // empty box is contained nowhere.
    const QRectF painted = paintedBox(item);
    if (painted.width() <= 0.0 || painted.height() <= 0.0)
        return false;
    return painted.left() < -kLayoutTolerance || painted.top() < -kLayoutTolerance
           || painted.right() > parent->width() + kLayoutTolerance
           || painted.bottom() > parent->height() + kLayoutTolerance;
}

void collectTextMarks(QQuickItem* item, QQuickItem* content, QJsonArray& records)
{
    if (!item || !item->isVisible() || item->opacity() <= 0.0)
        return;
    const QString text = isTextItem(item) ? item->property("text").toString() : QString();
    const bool cut = !text.isEmpty() && isCutText(item);
    const bool outside = !text.isEmpty() && paintsOutsideParent(item);
    if (cut || outside) {
        const QPointF origin = content ? item->mapToItem(content, QPointF(0, 0)) : item->position();
        QQuickItem* button = labelledButton(item);
        QJsonObject record{
            {QStringLiteral("item"), button && item->objectName().isEmpty() ? button->objectName() : item->objectName()},
            {QStringLiteral("type"), QString::fromLatin1(item->metaObject()->className())},
            {QStringLiteral("x"), origin.x()},
            {QStringLiteral("y"), origin.y()},
            {QStringLiteral("width"), item->width()},
            {QStringLiteral("implicitWidth"), item->implicitWidth()},
            {QStringLiteral("text"), text},
        };
        if (cut)
            record.insert(QStringLiteral("cut"), cutTextKind(item, text));
        if (outside) {
            const QQuickItem* parent = item->parentItem();
            const QRectF painted = paintedBox(item);
            record.insert(QStringLiteral("fitsParent"), false);
            record.insert(QStringLiteral("parentType"), QString::fromLatin1(parent->metaObject()->className()));
            record.insert(QStringLiteral("parentName"), parent->objectName());
            record.insert(QStringLiteral("paintedX"), painted.x());
            record.insert(QStringLiteral("paintedY"), painted.y());
            record.insert(QStringLiteral("paintedWidth"), painted.width());
            record.insert(QStringLiteral("paintedHeight"), painted.height());
            record.insert(QStringLiteral("parentWidth"), parent->width());
            record.insert(QStringLiteral("parentHeight"), parent->height());
        }
        records.append(record);
    }
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children)
        collectTextMarks(child, content, records);
}

// A file that cannot be opened is skipped without a mark.
void writeJson(const QString& path, const QJsonArray& records)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(records).toJson(QJsonDocument::Indented));
}

// Makes the review folder; a folder that cannot be made or written turns
// the captures off rather than failing every state.
QString usableReviewFolder(const QString& folder)
{
    if (folder.isEmpty())
        return {};
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isWritable()) {
        qWarning("The review folder %s cannot be written; no captures are kept.", qPrintable(folder));
        return {};
    }
    return folder;
}

// The fixtures document is QML code: it runs only from a file of this user in
// a folder of this user that no one else may write.
QObject* createFixtures(QQmlApplicationEngine& engine, const QString& path)
{
    if (!vemtra::platform::isOwnUnsharedFile(QFile::encodeName(path).toStdString())) {
        qWarning("The review fixtures %s are refused: the file and its folder must belong to this user "
                 "and be writable by no one else.",
                 qPrintable(path));
        return nullptr;
    }
    QQmlComponent component(&engine, QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    QObject* fixtures = component.create(engine.rootContext());
    if (!fixtures)
        qWarning("%s", qPrintable(component.errorString()));
    return fixtures;
}

} // namespace

QJsonArray ReviewDriver::inspectVisibleText(QQuickItem* root)
{
    QJsonArray records;
    collectVisibleText(root, records);
    return records;
}

QJsonArray ReviewDriver::inspectLayout(QQuickItem* root, QQuickWindow* window)
{
    QJsonArray records;
    collectLayout(root, window ? window->contentItem() : nullptr, records);
    collectTextMarks(root, window ? window->contentItem() : nullptr, records);
    return records;
}

void ReviewDriver::appendFixtureRows(RecoveryResultModel& results)
{
    RecoveryFileItem image;
    image.name = QCoreApplication::translate("Vemtra", "[UI 测试] 图片.png");
    image.path = QStringLiteral("UI-test/images/");
    image.type = QStringLiteral("PNG");
    image.size = 4096;
    image.previewSource = QStringLiteral("qrc:/qt/qml/Ostrevo/qml/assets/ui/vemtra-logo.png");
    image.previewState = QStringLiteral("ready");
    image.checked = true;

    RecoveryFileItem document;
    document.name = QCoreApplication::translate("Vemtra", "[UI 测试] 文档.pdf");
    document.path = QStringLiteral("UI-test/documents/");
    document.type = QStringLiteral("PDF");
    document.size = 123456;
    document.previewState = QStringLiteral("cover");

    results.appendBatch({image, document});
}

ReviewDriver::ReviewDriver(QQuickWindow* window, QString reviewFolder, int firstStep, bool liveLanguage,
                           const Hosts& hosts)
    : window(window)
    , reviewFolder(std::move(reviewFolder))
    , nextStep(firstStep)
    , liveLanguage(liveLanguage)
    , hosts(hosts)
{
}

int ReviewDriver::run(QQmlApplicationEngine& engine, const Hosts& hosts, bool liveLanguage)
{
    if (engine.rootObjects().isEmpty())
        return kExitNoRoot;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window)
        return kExitNotQuickWindow;

    const int width = qEnvironmentVariableIntValue("VEMTRA_UI_WIDTH");
    const int height = qEnvironmentVariableIntValue("VEMTRA_UI_HEIGHT");
    if (width > 0 && height > 0)
        window->resize(width, height);
    window->setProperty("reviewWindowWidth", window->geometry().width());
    window->setProperty("reviewWindowHeight", window->geometry().height());

    const QString fixturesPath = qEnvironmentVariable("VEMTRA_UI_FIXTURES");
    const bool withFixtures = !fixturesPath.isEmpty();
    if (withFixtures) {
        QObject* fixtures = createFixtures(engine, fixturesPath);
        if (!fixtures)
            return kExitBadFixtures;
        fixtures->setParent(window);
        QMetaObject::invokeMethod(window, "installReviewFixtures", Q_ARG(QVariant, QVariant::fromValue(fixtures)));
    }

    const QString reviewFolder = usableReviewFolder(qEnvironmentVariable("VEMTRA_UI_REVIEW_DIR"));

    const auto runBenchmark = [&](int state, const Benchmark& benchmark) {
        QMetaObject::invokeMethod(window, "reviewState", Q_ARG(QVariant, state));
        if (!benchmark) {
            qWarning("This program carries no result-list benchmark.");
            return 1;
        }
        benchmark(window, hosts.results, reviewFolder);
        const int result = QCoreApplication::exec();
        return finish(result);
    };
    if (withFixtures && qEnvironmentVariableIntValue("VEMTRA_UI_SELECTION_BENCH") == 1)
        return runBenchmark(46, hosts.selectionBenchmark);
    if (withFixtures && qEnvironmentVariableIntValue("VEMTRA_UI_STREAM_BENCH") == 1)
        return runBenchmark(44, hosts.streamBenchmark);
    if (withFixtures && qEnvironmentVariableIntValue("VEMTRA_UI_CLEANUP_BENCH") == 1) {
        // The fixture state of the cleanup results in the folder view.
        constexpr int kCleanupResultsStep = 76;
        QMetaObject::invokeMethod(window, "reviewState", Q_ARG(QVariant, kCleanupResultsStep));
        if (!hosts.cleanupPageBenchmark) {
            qWarning("This program carries no cleanup page benchmark.");
            return 1;
        }
        hosts.cleanupPageBenchmark(window, reviewFolder);
        return finish(QCoreApplication::exec());
    }

    if (withFixtures && qEnvironmentVariableIntValue("VEMTRA_UI_CLEANUP_PANELS_BENCH") == 1) {
        if (!hosts.cleanupPanelsBenchmark) {
            qWarning("This program carries no cleanup panels benchmark.");
            return 1;
        }
        hosts.cleanupPanelsBenchmark(window, reviewFolder);
        return finish(QCoreApplication::exec());
    }

    ReviewDriver driver(window, reviewFolder, nonNegativeSetting(qEnvironmentVariableIntValue("VEMTRA_UI_START")),
                        liveLanguage, hosts);
    driver.settleTimer = new QTimer(&driver);
    driver.settleTimer->setSingleShot(true);
    connect(driver.settleTimer, &QTimer::timeout, &driver, &ReviewDriver::settleTimeout);
    driver.ceilingTimer = new QTimer(&driver);
    driver.ceilingTimer->setSingleShot(true);
    driver.ceilingTimer->setInterval(settleCeilingMs(kSettleCeilingMs));
    connect(driver.ceilingTimer, &QTimer::timeout, &driver, [&driver] {
        qInfo("review state %s still drawing after %d ms; recorded as it is", qPrintable(driver.stateName),
              driver.ceilingTimer->interval());
        driver.advance();
    });
    QTimer::singleShot(0, &driver, &ReviewDriver::advance);
    QTimer::singleShot(resultListBenchmark::watchdogMs(kWatchdogMs), Qt::CoarseTimer, QCoreApplication::instance(),
                       [] { QCoreApplication::exit(kExitWatchdog); });
    return finish(QCoreApplication::exec());
}

// A failed review names every failure, with its state, on standard error.
int ReviewDriver::finish(int result)
{
    if (!startupLog::qmlFailure())
        return result;
    const QStringList reasons = startupLog::qmlFailureReasons();
    for (const QString& reason : reasons)
        fprintf(stderr, "review failure: %s\n", qPrintable(reason));
    return result == 0 ? kExitQmlFailure : result;
}

QString ReviewDriver::callReviewState(int step)
{
    QVariant name;
    QMetaObject::invokeMethod(window, "reviewState", Q_RETURN_ARG(QVariant, name), Q_ARG(QVariant, step));
    return name.toString();
}

void ReviewDriver::applyLiveLanguage(int index)
{
    const QStringList codes = LanguageController::codes();
    const int offset = nonNegativeSetting(qEnvironmentVariableIntValue("VEMTRA_UI_LIVE_LANGUAGE_OFFSET"));
    const int count = int(codes.size());
    hosts.settings->apply({{QStringLiteral("language"), codes.at(((offset % count) + index) % count)}});
}

void ReviewDriver::advance()
{
    waiting = false;
    settleTimer->stop();
    ceilingTimer->stop();
    if (!stateName.isEmpty() && !reviewFolder.isEmpty())
        capture();
    const int step = nextStep;
    if (liveLanguage && hosts.settings)
        applyLiveLanguage(step + 1);
    ++nextStep;
    const QString name = callReviewState(step);
    if (liveLanguage && hosts.settings) {
        applyLiveLanguage(step);
        qInfo("live-language %s state %d", qPrintable(hosts.language ? hosts.language->current() : QString()), step);
    }
    stateName = name;
    startupLog::setFailureContext(stateName.isEmpty() ? QString() : QStringLiteral("state ") + stateName);
    if (stateName.isEmpty()) {
        QCoreApplication::exit(0);
        return;
    }
    waiting = true;
    ceilingTimer->start();
    watchFrames();
}

// Every window the state may show (a dialog can be a window of its own) is
// asked for a frame, so that even a state that changes nothing is drawn once.
void ReviewDriver::watchFrames()
{
    const QList<QWindow*> topLevels = QGuiApplication::topLevelWindows();
    for (QWindow* each : topLevels) {
        auto* quick = qobject_cast<QQuickWindow*>(each);
        if (!quick || (quick != window && !quick->isVisible()))
            continue;
        // Auto connection: a frame drawn on a render thread is handled here on
        // the GUI thread; a frame drawn while no state waits (the grab of a
        // capture) is ignored.
        connect(quick, &QQuickWindow::frameSwapped, this, &ReviewDriver::frameSwapped,
                Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection));
        quick->update();
    }
}

void ReviewDriver::frameSwapped()
{
    if (!waiting)
        return;
    lastFrame.start();
    if (!settleTimer->isActive())
        settleTimer->start(kSettleMs);
}

// Settled: nothing loading or pending, no animation that will end still
// running, and either no frame for kSettleMs or frames drawn only by an
// endless animation (a busy state's spinner), which would never stop. A
// loaded machine may draw no frame of a running animation for longer than
// kSettleMs; the state is not half-way through it when recorded.
void ReviewDriver::settleTimeout()
{
    if (!waiting)
        return;
    const Motion motion = runningAnimations();
    if (hasPendingWork() || motion == Motion::Finite) {
        settleTimer->start(kSettleMs);
        return;
    }
    const qint64 quietMs = lastFrame.elapsed();
    if (quietMs >= kSettleMs || motion == Motion::EndlessOnly) {
        advance();
        return;
    }
    settleTimer->start(int(kSettleMs - quietMs));
}

ReviewDriver::Motion ReviewDriver::runningAnimations() const
{
    constexpr int kEndless = -1; // Animation.Infinite
    bool endless = false;
    const QList<QObject*> objects = objectsOfVisibleWindows();
    for (const QObject* object : objects) {
        if (!object->inherits("QQuickAbstractAnimation") || !object->property("running").toBool()
            || object->property("paused").toBool())
            continue;
        // A member of a group animation runs as long as its group does.
        if (object->parent() && object->parent()->inherits("QQuickAbstractAnimation"))
            continue;
        if (object->property("loops").toInt() != kEndless)
            return Motion::Finite;
        endless = true;
    }
    return endless ? Motion::EndlessOnly : Motion::None;
}

bool ReviewDriver::hasPendingWork() const
{
    constexpr int kLoading = 2; // Image.Loading and Loader.Loading alike
    // Objects still being created a slice per frame (delegates of views) sit
    // in the scene before their layouts have run.
    const QQmlEngine* engine = qmlEngine(window);
    const QQmlIncubationController* incubation = engine ? engine->incubationController() : nullptr;
    if (incubation && incubation->incubatingObjectCount() > 0)
        return true;
    const QList<QObject*> objects = objectsOfVisibleWindows();
    for (const QObject* object : objects) {
        if (object->inherits("QQmlTimer")) {
            if (object->property("running").toBool() && object->property("interval").toInt() <= kPendingTimerMs)
                return true;
        } else if (object->inherits("QQuickImageBase") || object->inherits("QQuickLoader")) {
            if (object->property("status").toInt() == kLoading)
                return true;
        }
    }
    return false;
}

void ReviewDriver::capture()
{
    QImage image = window->grabWindow();
    QJsonArray texts;
    const QList<QWindow*> topLevels = QGuiApplication::topLevelWindows();
    for (QWindow* other : topLevels) {
        auto* quick = qobject_cast<QQuickWindow*>(other);
        if (quick && quick != window && quick->isVisible()) {
            image = quick->grabWindow();
            texts = inspectVisibleText(quick->contentItem());
        }
    }
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (!dialog || !dialog->isVisible())
            continue;
        image = dialog->grab().toImage();
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (label->isVisible())
                texts.append(QJsonObject{{QStringLiteral("text"), label->text()}});
        }
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            if (button->isVisible())
                texts.append(QJsonObject{{QStringLiteral("text"), button->text()}});
        }
    }

    const QString base = reviewFolder + QLatin1Char('/') + stateName;
    if (image.isNull() || !image.save(base + QStringLiteral(".png")))
        startupLog::setQmlFailure(QStringLiteral("the picture %1.png could not be taken or written").arg(base));
    writeJson(base + QStringLiteral(".layout.json"), inspectLayout(window->contentItem(), window));
    writeJson(base + QStringLiteral(".text.json"),
              texts.isEmpty() ? inspectVisibleText(window->contentItem()) : texts);
}

} // namespace ovk
