/*
 * Builds one invented home folder from a fixed table of files and fills the disk and duplicate
 * models from it. The constructor turns the table into a folder tree, sums it, passes it on as a
 * snapshot, derives the type rows and picks table entries by position for the duplicate groups.
 * The sums have to exist before the snapshot and the type ratios are made. It ends in reset(),
 * which can run again later because the groups stay in a member.
 */
#include "app/host/ReviewCleanupModels.h"

#include <QVariantMap>
#include <algorithm>
#include <iterator>
#include <map>

#include "app/cleanup/DirectorySelectionModel.h"
#include "app/cleanup/DiskAnalysisModel.h"
#include "app/cleanup/DuplicateResultModel.h"
#include "sys_cleaning/CommonTypes.h"
#include "sys_cleaning/DiskAnalysisFeature.h"

namespace ovk {

namespace {

constexpr quint64 kKiB = 1024;
constexpr quint64 kMiB = 1024 * kKiB;
constexpr quint64 kGiB = 1024 * kMiB;
constexpr quint64 kHome = 1765000000; // a fixed time, so every capture reads the same

struct FileSpec {
    const char* path;
    quint64 size;
    quint64 modified;
    bool furtherName = false; // another name of a file listed before it
};

// The duplicate groups pick their copies by position (3, 6, 7, 10, 11 and 15), so a row inserted
// before those changes the groups. Copies of one file carry the same size. Times count back from
// kHome in seconds, 86400 to a day. The further name has size 0: it adds to the file counts but
// not to the totals.
const FileSpec kReviewFiles[] = {
    {"Videos/holiday-2025.mp4", 1 * kGiB + 820 * kMiB, kHome - 86400 * 40},
    {"Videos/drone/flight-01.mov", 950 * kMiB, kHome - 86400 * 90},
    {"Videos/drone/flight-02.mov", 720 * kMiB, kHome - 86400 * 90},
    {"Downloads/debian-12.iso", 628 * kMiB, kHome - 86400 * 12},
    {"Downloads/setup.tar.gz", 45 * kMiB, kHome - 86400 * 3},
    {"Downloads/README", 3 * kKiB, kHome - 86400 * 3},
    {"Downloads/IMG_2041.JPG", 6 * kMiB + 100 * kKiB, kHome - 86400 * 5},
    {"Pictures/Camera/IMG_2041.JPG", 6 * kMiB + 100 * kKiB, kHome - 86400 * 30},
    {"Pictures/Camera/IMG_2042.JPG", 5 * kMiB + 820 * kKiB, kHome - 86400 * 30},
    {"Pictures/wallpaper.png", 3 * kMiB + 300 * kKiB, kHome - 86400 * 200},
    {"Documents/Quarterly report 2026.pdf", 4 * kMiB + 200 * kKiB, kHome - 86400 * 2},
    {"Documents/Archive/Quarterly report 2026.pdf", 4 * kMiB + 200 * kKiB, kHome - 86400 * 20},
    {"Documents/budget.xlsx", 380 * kKiB, kHome - 86400 * 7},
    {"Documents/notes/meeting.txt", 12 * kKiB, kHome - 3600},
    {"Documents/notes/.draft", 2 * kKiB, kHome - 7200},
    {"Desktop/IMG_2041 (1).JPG", 6 * kMiB + 100 * kKiB, kHome - 86400},
    {"Desktop/todo.txt", 1 * kKiB, kHome - 600},
    {".cache/thumbnails/large/3f9a.png", 40 * kKiB, kHome - 86400},
    {"Videos/holiday-2025 (edit).mp4", 0, kHome - 86400 * 40, true},
};

const QString kRoot = QStringLiteral("/home/reviewer");

// Finds the folder that holds the file `relative`, creating missing folders on the way. For
// "Videos/drone/flight-01.mov" it enters "Videos", then "drone", and stops at the last part, which
// has no slash after it; a path without a slash gives the root. Use the returned reference at
// once, as a later insertion may move the folder.
sys_cleaning::DiskEntry& folderAt(sys_cleaning::DiskEntry& root, const std::string& relative)
{
    sys_cleaning::DiskEntry* folder = &root;
    size_t start = 0;
    while (start < relative.size()) {
        const size_t slash = relative.find('/', start);
        if (slash == std::string::npos)
            break;
        const std::string name = relative.substr(start, slash - start);
        auto found = std::find_if(folder->children.begin(), folder->children.end(),
                                  [&](const sys_cleaning::DiskEntry& child) { return child.name == name; });
        if (found == folder->children.end()) {
            sys_cleaning::DiskEntry child;
            child.name = name;
            child.path = folder->path + "/" + name;
            child.isDirectory = true;
            child.modifiedAt = kHome - 86400;
            folder->children.push_back(std::move(child));
            // The insertion may have invalidated `found`, so it is taken again from the end, where
            // the new folder now is.
            found = std::prev(folder->children.end());
        }
        folder = &*found;
        start = slash + 1;
    }
    return *folder;
}

// Sizes and counts of every folder from its children, as the analysis sums them.
void addUp(sys_cleaning::DiskEntry& folder)
{
    // Starting from zero lets the sums be taken again without doubling. Files keep their own size,
    // subfolders are summed first. "Videos" gets 2 files of its own and 2 from "drone", so
    // fileCount 4, directoryCount 1 and 1844 + 1670 = 3514 MiB.
    folder.size = folder.fileCount = folder.directoryCount = 0;
    for (sys_cleaning::DiskEntry& child : folder.children) {
        if (child.isDirectory) {
            addUp(child);
            folder.directoryCount += child.directoryCount + 1;
        }
        folder.size += child.size;
        folder.fileCount += child.isDirectory ? child.fileCount : 1;
    }
}

QVariantMap copyOf(const FileSpec& file, bool kept)
{
    const QString path = kRoot + QLatin1Char('/') + QString::fromUtf8(file.path);
    return {{QStringLiteral("path"), path},
            {QStringLiteral("name"), path.section(QLatin1Char('/'), -1)},
            {QStringLiteral("size"), file.size},
            {QStringLiteral("sizeText"), DuplicateResultModel::bytes(file.size)},
            {QStringLiteral("modified"), file.modified},
            {QStringLiteral("kept"), kept},
            {QStringLiteral("deleted"), false}};
}

// Needs at least one copy, since the group's size is read from the first. One copy is left out of
// the reclaimable figure: three copies of 100 bytes would give 200.
QVariantMap groupOf(const QVariantList& copies)
{
    const quint64 size = copies.first().toMap().value(QStringLiteral("size")).toULongLong();
    return {{QStringLiteral("size"), size},
            {QStringLiteral("count"), copies.size()},
            {QStringLiteral("sizeText"), DuplicateResultModel::bytes(size)},
            {QStringLiteral("reclaimableText"), DuplicateResultModel::bytes(size * quint64(copies.size() - 1))},
            {QStringLiteral("files"), copies}};
}

} // namespace

ReviewCleanupModels::ReviewCleanupModels(QObject* parent)
    : QObject(parent)
    , m_disk(new DiskAnalysisModel(this))
    , m_duplicates(new DuplicateResultModel(this))
    , m_folders(new DirectorySelectionModel(this))
{
    sys_cleaning::DiskEntry root;
    root.path = kRoot.toStdString();
    root.name = "reviewer";
    root.isDirectory = true;
    root.modifiedAt = kHome;
    // Total bytes and number of files for each extension key; a new key starts at zero for both.
    std::map<std::string, std::pair<quint64, quint64>> types;
    for (const FileSpec& file : kReviewFiles) {
        sys_cleaning::DiskEntry entry;
        entry.path = root.path + "/" + file.path;
        entry.name = entry.path.substr(entry.path.rfind('/') + 1);
        entry.size = file.size;
        entry.fileCount = 1;
        entry.modifiedAt = file.modified;
        entry.furtherName = file.furtherName;
        auto& type = types[sys_cleaning::features::ExtensionKey(entry.path)];
        type.first += file.size;
        ++type.second;
        // The entry is moved away last, because the type key above still reads its path.
        folderAt(root, file.path).children.push_back(std::move(entry));
    }
    addUp(root);
    m_disk->setSnapshot(DiskAnalysisModel::makeSnapshot(root));

    // Largest first, as the analysis lists its types.
    std::multimap<quint64, QVariantMap, std::greater<>> rows;
    // A multimap keeps types whose totals are equal, where a map would drop all but the first. The
    // ratio is the type's share of the whole tree, from 0 to 1.
    for (const auto& [name, figures] : types) {
        rows.emplace(figures.first, QVariantMap{{QStringLiteral("name"), QString::fromStdString(name)},
                                                {QStringLiteral("sizeText"), bytesText(figures.first)},
                                                {QStringLiteral("ratio"), double(figures.first) / double(root.size)},
                                                {QStringLiteral("count"), figures.second}});
    }
    for (const auto& [size, row] : rows)
        m_extensionItems.append(row);

    // The first copy of each group is the kept one. The third group uses the same table entry
    // twice, and its second path is replaced below.
    m_duplicateGroups = {
        groupOf({copyOf(kReviewFiles[7], true), copyOf(kReviewFiles[6], false), copyOf(kReviewFiles[15], false)}),
        groupOf({copyOf(kReviewFiles[10], true), copyOf(kReviewFiles[11], false)}),
        groupOf({copyOf(kReviewFiles[3], true), copyOf(kReviewFiles[3], false)}),
    };
    // The last group: the same image in two download folders.
    QVariantMap iso = m_duplicateGroups[2].toMap();
    // toMap() and toList() return copies, so the changed path has to be stored back at each level:
    // copy, list, group.
    QVariantList isoCopies = iso.value(QStringLiteral("files")).toList();
    QVariantMap second = isoCopies[1].toMap();
    // This path is in the duplicate group only; the disk tree has no such file. The name still
    // fits, as only the folder differs.
    second[QStringLiteral("path")] = kRoot + QStringLiteral("/Videos/debian-12.iso");
    isoCopies[1] = second;
    iso[QStringLiteral("files")] = isoCopies;
    m_duplicateGroups[2] = iso;
    reset();
}

QObject* ReviewCleanupModels::diskAnalysisModel() const { return m_disk; }
QObject* ReviewCleanupModels::duplicateResultModel() const { return m_duplicates; }
QObject* ReviewCleanupModels::duplicateDirectoryModel() const { return m_folders; }

void ReviewCleanupModels::reset()
{
    m_disk->goRoot();
    m_duplicates->setGroups(m_duplicateGroups);
    // Has to equal the path copyOf() builds, or no row gets checked. The row is searched by path,
    // so its position in the model does not matter.
    const QString checked = kRoot + QStringLiteral("/Downloads/IMG_2041.JPG");
    for (int row = 0; row < m_duplicates->rowCount(); ++row) {
        const QVariantMap map = m_duplicates->data(m_duplicates->index(row, 0), DuplicateResultModel::ModelDataRole).toMap();
        if (map.value(QStringLiteral("path")).toString() == checked)
            m_duplicates->setChecked(row, true);
    }
}

} // namespace ovk
