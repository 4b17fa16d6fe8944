#pragma once

#include <QAudioOutput>
#include <QFile>
#include <QFuture>
#include <QList>
#include <QMediaPlayer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/common/Generation.h"
#include "data_repair/CommonTypes.h"

namespace ovk {

// The file-repair page's one object: the input, sample and batch folder, runs
// of the repair backend on a worker inside a per-run session folder, the
// report of the last run as texts and rows, previews of its outputs and their
// copies into a folder the user chose.
class DataRepairController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QMediaPlayer* previewPlayer READ previewPlayer CONSTANT)
    Q_PROPERTY(bool previewBusy READ previewBusy NOTIFY resultsChanged)
    Q_PROPERTY(bool hasOutputs READ hasOutputs NOTIFY resultsChanged)
    // Outputs of the last run not yet copied out of the session folder, which
    // goes with the window.
    Q_PROPERTY(int unsavedOutputs READ unsavedOutputs NOTIFY unsavedOutputsChanged)
    Q_PROPERTY(bool exporting READ exporting NOTIFY busyChanged)
    Q_PROPERTY(QVariantList capabilities READ capabilities CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString inputPath READ inputPath NOTIFY inputsChanged)
    Q_PROPERTY(QString samplePath READ samplePath NOTIFY inputsChanged)
    Q_PROPERTY(QString batchRoot READ batchRoot NOTIFY inputsChanged)
    Q_PROPERTY(QString resultTitle READ resultTitle NOTIFY resultsChanged)
    Q_PROPERTY(bool resultOk READ resultOk NOTIFY resultsChanged)
    // The last run kept outputs with damage left in them.
    Q_PROPERTY(bool resultPartial READ resultPartial NOTIFY resultsChanged)
    Q_PROPERTY(QString resultMessage READ resultMessage NOTIFY resultsChanged)
    Q_PROPERTY(QString scannedText READ scannedText NOTIFY resultsChanged)
    Q_PROPERTY(QString repairedText READ repairedText NOTIFY resultsChanged)
    Q_PROPERTY(QString failedText READ failedText NOTIFY resultsChanged)
    // Every way the items of the last run ended, with how many did, in the
    // order the page shows them.
    Q_PROPERTY(QStringList counterTexts READ counterTexts NOTIFY resultsChanged)
    Q_PROPERTY(QString outputBytesText READ outputBytesText NOTIFY resultsChanged)
    Q_PROPERTY(QString primaryOutputName READ primaryOutputName NOTIFY resultsChanged)
    Q_PROPERTY(QString previewUrl READ previewUrl NOTIFY resultsChanged)
    Q_PROPERTY(QString previewKind READ previewKind NOTIFY resultsChanged)
    Q_PROPERTY(QString previewTitle READ previewTitle NOTIFY resultsChanged)
    Q_PROPERTY(QString previewText READ previewText NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList previewPageUrls READ previewPageUrls NOTIFY resultsChanged)
    Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList itemRows READ itemRows NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList artifactRows READ artifactRows NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList findingRows READ findingRows NOTIFY resultsChanged)
    Q_PROPERTY(QVariantList actionRows READ actionRows NOTIFY resultsChanged)

public:
    explicit DataRepairController(QObject* parent = nullptr);
    ~DataRepairController() override;

    DataRepairController(const DataRepairController&) = delete;
    DataRepairController& operator=(const DataRepairController&) = delete;

    QMediaPlayer* previewPlayer() { return &m_previewPlayer; }
    bool previewBusy() const { return m_previewBusy; }
    bool hasOutputs() const { return !m_artifactRows.isEmpty(); }
    int unsavedOutputs() const { return int(m_artifactRows.size() - m_savedArtifacts.size()); }
    bool exporting() const { return m_exporting; }
    QVariantList capabilities() const { return m_capabilities; }
    bool busy() const { return m_busy; }
    int progress() const { return m_progress; }
    QString phase() const { return m_phase; }
    QString statusMessage() const { return m_statusMessage; }
    QString inputPath() const { return m_inputPath; }
    QString samplePath() const { return m_samplePath; }
    QString batchRoot() const { return m_batchRoot; }
    QString resultTitle() const { return m_resultTitle; }
    bool resultOk() const { return m_resultOk; }
    bool resultPartial() const { return m_resultPartial; }
    QString resultMessage() const;
    QString scannedText() const { return m_scannedText; }
    QString repairedText() const { return m_repairedText; }
    QString failedText() const { return m_failedText; }
    QStringList counterTexts() const { return m_counterTexts; }
    QString outputBytesText() const { return m_outputBytesText; }
    QString primaryOutputName() const { return m_primaryOutputName; }
    QString previewUrl() const { return m_previewUrl; }
    QString previewKind() const { return m_previewKind; }
    QString previewTitle() const { return m_previewTitle; }
    QString previewText() const { return m_previewText; }
    QVariantList previewPageUrls() const { return m_previewPageUrls; }
    bool hasPreview() const { return m_hasPreview; }
    QVariantList itemRows() const;
    QVariantList artifactRows() const;
    QVariantList findingRows() const;
    QVariantList actionRows() const;

    Q_INVOKABLE void setInputFile(const QUrl& url);
    Q_INVOKABLE void setSampleFile(const QUrl& url);
    Q_INVOKABLE void setBatchRoot(const QUrl& url);
    Q_INVOKABLE void clearSample();
    Q_INVOKABLE void analyze(const QString& category);
    Q_INVOKABLE void repair(const QString& category, const QString& mode, bool extractPreview, bool overwrite);
    Q_INVOKABLE void batchAnalyze(const QStringList& includePatterns, const QStringList& excludePatterns,
                                  bool recursive);
    Q_INVOKABLE void batchRepair(const QString& mode, const QStringList& includePatterns,
                                 const QStringList& excludePatterns, bool recursive, bool extractPreview,
                                 bool overwrite);
    Q_INVOKABLE void enhance(const QString& profile, const QString& provider, bool dryRun, bool overwrite);
    Q_INVOKABLE void preparePreview(int artifactIndex = -1);
    Q_INVOKABLE void releasePreview();
    Q_INVOKABLE void saveOutputsTo(const QUrl& folderUrl, int artifactIndex = -1);
    Q_INVOKABLE void savePrimaryOutputTo(const QUrl& folderUrl);
    // Every output no save has copied yet.
    Q_INVOKABLE void saveUnsavedOutputsTo(const QUrl& folderUrl);
    Q_INVOKABLE void cancel();

    QString outputDirectory() const { return m_outputDirectory; }
    QString primaryOutputPath() const { return m_primaryOutputPath; }
    QString primaryOutputUrl() const { return m_primaryOutputUrl; }
    QString previewPath() const { return m_previewPath; }

    void setStatusMessage(const QString& text);
    void setPhase(const QString& text);
    void setProgress(int value);
    void clearResults();

    static QString localPathFromUrl(const QUrl& url);
    static QString fileUrlFromPath(const QString& path);
    static QString defaultOutputDirectory();
    static std::string toStdString(const QString& text);
    static QString toQString(const std::string& text);

    // Run starts and their pieces.
    bool startOperation(const QString& startText);
    static data_repair::RepairOptions repairOptions(const QString& input, const QString& sample,
                                                    const QString& outputFolder, const QString& modeLabel,
                                                    bool extractPreview, bool overwrite);
    static data_repair::RepairMode modeFromText(const QString& label);
    // Worker side: picks the feature by the detected category and runs it.
    static data_repair::RepairItemReport runSingle(const QString& category, const data_repair::RepairOptions& options,
                                                   bool analyzeOnly, data_repair::IProgress* sink);
    bool reportProgress(const data_repair::Progress& progress);
    bool cancelRequested() const { return m_cancel.load(); }

    // Completions and the report's rows and texts.
    void finishItem(const QString& title, const data_repair::RepairItemReport& report);
    void finishBatch(const data_repair::RepairBatchReport& report, const QVariantList& skippedRows = {});
    // Rows for what a batch passed over below its roots (pipes, devices,
    // files outside the patterns), each with why; built on the worker.
    static QVariantList skippedRows(const data_repair::BatchRepairOptions& options,
                                    const data_repair::RepairBatchReport& report);
    QVariantList publicRows(const QVariantList& rows, bool artifactForm) const;
    // The published form of one row list, masked once per run: the page reads
    // the lists on every change signal and a batch may hold thousands of rows.
    enum class RowList { Items, Artifacts, Findings, Actions };
    QVariantList cachedPublicRows(RowList list, const QVariantList& rows, bool artifactForm) const;
    void forgetPublicRows() { m_publicRows = {}; }
    QString publicMessage(QString text) const;
    void refreshPreviewState();

    // How the items of a run ended; an analysis counts what it found instead
    // of what it repaired.
    struct OutcomeCounts {
        bool analysis = false;
        quint64 checked = 0;
        quint64 repaired = 0;
        quint64 partial = 0;
        quint64 unchanged = 0;
        quint64 damaged = 0;
        quint64 intact = 0;
        quint64 failed = 0;
        quint64 skipped = 0;
        void count(const data_repair::RepairItemReport& report);
    };
    static QStringList counterTexts(const OutcomeCounts& counts);
    static QString batchSummaryText(const data_repair::RepairBatchReport& report);

    static QVariantMap itemMap(const data_repair::RepairItemReport& report);
    static QVariantMap artifactMap(const data_repair::OutputArtifact& artifact);
    static QVariantList artifactsFromReport(const data_repair::RepairItemReport& report);
    static QVariantList findingsFromReport(const data_repair::RepairItemReport& report);
    static QVariantList actionsFromReport(const data_repair::RepairItemReport& report);
    // The backend's texts in the window's language (DataRepairBackendTexts).
    static QString backendText(const std::string& text, const QString& fallback);
    static QString actionTitle(const std::string& id);
    static QString actionText(const data_repair::RepairAction& action);
    static QString findingText(const data_repair::RepairFinding& finding);
    static QString limitationsText(const data_repair::RepairItemReport& report);
    static QString resultText(const data_repair::Result& result,
                               const std::vector<data_repair::RepairFinding>& findings = {},
                               const std::vector<data_repair::RepairAction>& actions = {});
    static QString categoryText(data_repair::RepairCategory category);
    static QString modeText(data_repair::RepairMode mode);
    static QString severityText(data_repair::FindingSeverity severity);
    static QString damageKindText(data_repair::DamageKind kind);
    static QString phaseText(const std::string& token);
    static QString statusText(const data_repair::RepairItemReport& report);
    static QString confidenceText(double fraction);
    static QString formatBytes(quint64 bytes);
    static QVariantList buildCapabilities();

    // File kinds of outputs and the name patterns of each kind a repair takes.
    static bool isImagePath(const QString& path);
    static bool isVideoPath(const QString& path);
    static bool isAudioPath(const QString& path);
    static bool isDocumentPath(const QString& path);
    static QStringList defaultPatternsForCategory(const QString& category);

    // Previews and saving of outputs; the static ones run on pool threads.
    static QStringList buildDocumentPagePreviews(const QString& path);
    static QString readTextPreview(const QString& path);
    static QString buildDocumentTextPreview(const QString& path);
    // The first free name for fileName in folder, "name (1).ext" and on; the
    // file system's bytes, as the names of the outputs are.
    static std::string uniqueDestination(const std::string& folder, const std::string& fileName);
    // A batch writes the outputs of equally named inputs side by side and
    // numbers all but the first ("photo_repaired_1.jpg"); saved into their
    // inputs' own folders they need no number: the name without it.
    static std::string savedOutputName(const std::string& output, const std::string& input);
    // What one save did: copies by the outcome of their repair, and the
    // outputs left unsaved, each a text with its name and reason.
    struct SaveTally {
        int total = 0;
        int repaired = 0;
        int partial = 0;
        int unchanged = 0;
        int previews = 0;
        int other = 0;
        bool cancelled = false;
        QStringList failures;
        // Indexes of the output rows copied.
        QList<int> savedRows;
        int saved() const { return repaired + partial + unchanged + previews + other; }
        void count(data_repair::RepairOutcome outcome);
        void count(const QVariantMap& row);
    };
    static QString saveSummaryText(const SaveTally& tally);

signals:
    void busyChanged();
    void progressChanged();
    void phaseChanged();
    void statusMessageChanged();
    void inputsChanged();
    void resultsChanged();
    void unsavedOutputsChanged();

private:
    using Session = std::shared_ptr<QTemporaryDir>;

    void setBusy(bool busy);
    bool sampleUsable();
    void finishRun();
    void setCounters(const OutcomeCounts& counts);
    void startSingle(const QString& category, const data_repair::RepairOptions& options, bool analyzeOnly);

    struct PreviewResult;
    void applyPreview(PreviewResult& result);
    void removeLater(Session folder);
    bool saveFolderUsable(const QUrl& folderUrl, QString* folder) const;
    void saveRows(const QUrl& folderUrl, const QList<int>& indexes);
    void saveProgressed(int saved, int total);
    void saveFinished(const SaveTally& tally);

    bool m_mediaBackendChosen;
    // Made on the GUI thread; workers hand it to hopTo.
    QPointer<DataRepairController> m_self;
    Session m_session;
    Session m_previewFolder;
    QFile m_previewFile;
    QAudioOutput m_audioOutput;
    QMediaPlayer m_previewPlayer;
    QList<QFuture<void>> m_previewTasks;
    int m_previewArtifactIndex = -1;
    Generation m_previewGeneration;
    bool m_previewBusy = false;
    bool m_exporting = false;
    QVariantList m_capabilities;
    QFuture<void> m_task;
    std::atomic<bool> m_cancel{false};
    bool m_busy = false;
    int m_progress = 0;
    QString m_phase;
    QString m_statusMessage;
    QString m_inputPath;
    QString m_samplePath;
    QString m_outputDirectory;
    QString m_batchRoot;
    // The root of the last batch run, as the file system's bytes.
    std::string m_batchRunRoot;
    QString m_resultTitle;
    bool m_resultOk = true;
    bool m_resultPartial = false;
    QString m_resultMessage;
    QString m_scannedText;
    QString m_repairedText;
    QString m_failedText;
    QStringList m_counterTexts;
    QString m_outputBytesText;
    QString m_primaryOutputPath;
    QString m_primaryOutputName;
    QString m_primaryOutputUrl;
    QString m_previewPath;
    QString m_previewUrl;
    QString m_previewKind;
    QString m_previewTitle;
    QString m_previewText;
    QVariantList m_previewPageUrls;
    bool m_hasPreview = false;
    QVariantList m_itemRows;
    QVariantList m_artifactRows;
    QSet<int> m_savedArtifacts;
    QVariantList m_findingRows;
    QVariantList m_actionRows;
    mutable std::array<std::optional<QVariantList>, 4> m_publicRows;
};

} // namespace ovk
