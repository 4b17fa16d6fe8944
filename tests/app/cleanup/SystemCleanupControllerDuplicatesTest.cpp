/*
 * Tests how the cleanup controller searches for duplicate files, marks one copy in each group as
 * kept and moves requested copies to the Trash. Typed sizes and options are checked first, with a
 * fake finder that records what reaches it. The other tests use real files: DuplicateFiles lays
 * out two groups, searched() runs the search, deleted() asks for a removal and waits, and
 * trashed() reads back what went. Many of them change files between the search and the move, some
 * through m_beforeTrash at the moment of a move. The rule they share is that a copy goes only
 * while the file kept for it still holds the same content.
 */
#include <QDirIterator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>

#include "app/cleanup/DuplicateResultModel.h"
#include "tests/app/cleanup/CleanupModeFixture.h"

namespace ovk::cleanup_test {
namespace {

using Duplicates = CleanupModeTest;

// Validity and value are checked apart, because a refused text still yields a number: "1 M" is not
// valid yet parses to 1048576, and an empty text parses to 1.
TEST(DuplicateSizeText, ValidityAndBytes)
{
    struct Case {
        const char* text;
        bool valid;
        quint64 bytes;
    };
    // Units count in steps of 1024 and ignore letter case, so "1.5 kb" is 1536, while a bare "1.5"
    // is cut to 1 byte. 16777215 TB is the last whole TB below 2^64, as 16777216 times 2^40 is
    // exactly 2^64; 20000000 TB lies beyond and is held at the largest quint64.
    const Case cases[] = {
        {"1 MB", true, 1048576},      {"1 mb", true, 1048576},  {"1.5 kb", true, 1536}, {"1.5", true, 1},
        {"0 B", true, 0},             {"", false, 1},           {"1 M", false, 1048576}, {"1 MiB", false, 1},
        {"20000000 TB", false, std::numeric_limits<quint64>::max()},
        {"2 t", false, 1},            {"-1 KB", false, 1},      {"16777215 TB", true, 16777215ull << 40},
        {" 3 GB ", true, 3ull << 30}, {"1e3", false, 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemCleanupController::validSizeText(QString::fromUtf8(c.text)), c.valid) << c.text;
        EXPECT_EQ(SystemCleanupController::parseSizeText(QString::fromUtf8(c.text)), c.bytes) << c.text;
    }
}

// Keeps the options it was given and finds nothing.
class CapturingFinder : public sys_cleaning::IDuplicateFileAnalysis {
public:
    explicit CapturingFinder(std::shared_ptr<std::vector<sys_cleaning::DuplicateOptions>> seen)
        : m_seen(std::move(seen))
    {
    }
    sys_cleaning::DuplicateReport Analyze(const sys_cleaning::DuplicateOptions& options,
                                          sys_cleaning::IProgress*) override
    {
        // The options are copied before returning, and the empty report lets the run end at once
        // as a finished search without groups.
        m_seen->push_back(options);
        return {};
    }

private:
    // Shared with the test, which reads the options after the finder that received them may
    // already be gone.
    std::shared_ptr<std::vector<sys_cleaning::DuplicateOptions>> m_seen;
};

TEST_F(Duplicates, InputsBecomeTheFindersOptionsOrAreRefused)
{
    auto seen = std::make_shared<std::vector<sys_cleaning::DuplicateOptions>>();
    m_fakeDuplicates = [seen] { return std::make_unique<CapturingFinder>(seen); };
    SystemCleanupController& c = make();
    c.setSelectedMode(SystemCleanupController::Duplicate);
    // Five entries become three. Outer spaces are trimmed, the file URL becomes a local path and
    // the empty text is dropped. "/srv/Data/" is the first entry again despite its slash, while
    // "/srv/data/" differs in letter case and stays, slash included.
    c.setDuplicateScanRoots({QStringLiteral(" /srv/Data "), QStringLiteral("/srv/data/"), QStringLiteral("/srv/Data/"),
                             QUrl::fromLocalFile(QStringLiteral("/srv/x y")).toString(), QString()});
    EXPECT_EQ(c.duplicateScanRoots(), (QStringList{"/srv/Data", "/srv/data/", "/srv/x y"}));
    EXPECT_EQ(c.selectedPath(), QStringLiteral("/srv/Data"));
    EXPECT_EQ(c.statusMessage(), QStringLiteral("已选择 3 个查重位置。"));
    // Setting the list it already has must not announce a change of inputs.
    QSignalSpy inputs(&c, &SystemCleanupController::inputsChanged);
    c.setDuplicateScanRoots(c.duplicateScanRoots());
    EXPECT_EQ(inputs.count(), 0);

    struct Case {
        const char* minimum;
        const char* maximum;
        const char* patterns;
        bool runs;
        quint64 min;
        quint64 max;
        int patternCount;
    };
    // An empty maximum arrives as 0, but a typed "0 KB" is refused. Equal bounds are allowed.
    // Patterns split at semicolons and commas, with blanks and empty pieces dropped, so "*.jpg;
    // *.png,,*.gif" gives three and ";;" none.
    const Case cases[] = {
        {"1 mb", "", "", true, 1048576, 0, 0},
        {"0 B", "", ";;", true, 0, 0, 0},
        {"1 KB", "1 KB", "*.jpg; *.png,,*.gif", true, 1024, 1024, 3},
        {"1 M", "", "", false, 0, 0, 0},
        {"1 MiB", "", "", false, 0, 0, 0},
        {"20000000 TB", "", "", false, 0, 0, 0},
        {"1 MB", "0 KB", "", false, 0, 0, 0},
        {"2 KB", "1 KB", "", false, 0, 0, 0},
    };
    for (const Case& t : cases) {
        c.setDuplicateMinSizeText(QString::fromUtf8(t.minimum));
        c.setDuplicateOption(QStringLiteral("maximum"), QString::fromUtf8(t.maximum));
        c.setDuplicateOption(QStringLiteral("patterns"), QString::fromUtf8(t.patterns));
        // The controller and the record are shared by all cases, so a run is seen as growth of the
        // record by one, and a refusal as no growth.
        const size_t before = seen->size();
        ASSERT_TRUE(analyzed(c));
        if (!t.runs) {
            EXPECT_EQ(seen->size(), before) << t.minimum << " / " << t.maximum;
            EXPECT_EQ(c.statusMessage(),
                      QStringLiteral("请输入有效的文件大小范围，例如 1 MB；最大值须大于 0 且不小于最小值。"));
            continue;
        }
        ASSERT_EQ(seen->size(), before + 1) << t.minimum;
        const sys_cleaning::DuplicateOptions& o = seen->back();
        EXPECT_EQ(o.minSizeBytes, t.min) << t.minimum;
        EXPECT_EQ(o.maxSizeBytes, t.max) << t.maximum;
        EXPECT_EQ(int(o.includePatterns.size()), t.patternCount) << t.patterns;
        EXPECT_EQ(o.roots.size(), 3u);
        // The finder is asked only to search; removal is a separate step through
        // deleteDuplicateFiles().
        EXPECT_FALSE(o.removeDuplicates);
        EXPECT_FALSE(o.followSymlinks);
        EXPECT_TRUE(o.recursive);
        EXPECT_EQ(c.phase(), QStringLiteral("重复文件扫描完成"));
    }
    c.setDuplicateOption(QStringLiteral("zeroByte"), true);
    c.setDuplicateOption(QStringLiteral("unknown"), true);
    c.setDuplicateSameNameOnly(true);
    // Policy names are matched by letter case: "Newest" is not "newest", and the policy reads
    // "first" afterwards.
    c.setDuplicateKeepPolicy(QStringLiteral("Newest"));
    EXPECT_EQ(c.duplicateKeepPolicy(), QStringLiteral("first"));
    c.setDuplicateMinSizeText(QStringLiteral("0 B"));
    ASSERT_TRUE(analyzed(c));
    EXPECT_TRUE(seen->back().includeZeroByte);
    EXPECT_TRUE(seen->back().sameNameOnly);
    EXPECT_FALSE(c.duplicateOptions().contains(QStringLiteral("unknown")));

    // A typed relative folder is the one it names from the working folder now.
    QTemporaryDir work;
    ASSERT_TRUE(QDir(work.path()).mkdir(QStringLiteral("rdr.z")));
    const QString before = QDir::currentPath();
    // The working folder is changed only around the call and put back before the check, so the
    // result is right only if the relative names were resolved when they were set. Both spellings
    // then fall into one root.
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    c.setDuplicateScanRoots({QStringLiteral("rdr.z"), QStringLiteral("./rdr.z/")});
    QDir::setCurrent(before);
    // The temporary folder may itself be reached through a link, so the expected path is built
    // from its canonical form.
    const QString named = QFileInfo(work.path()).canonicalFilePath() + QStringLiteral("/rdr.z");
    EXPECT_EQ(c.duplicateScanRoots(), QStringList{named});
}

// Files below the private home: a three-copy group "a" and a two-copy group
// "b" in their own folders, all 300 KiB so that the digest takes two pieces.
class DuplicateFiles : public CleanupModeTest {
protected:
    void SetUp() override
    {
        CleanupModeTest::SetUp();
        // Both contents are 307200 bytes long, so size alone cannot part the groups; the fill byte
        // and the pattern written over it do.
        QByteArray a(300 * 1024, 'a');
        QByteArray b(300 * 1024, 'b');
        for (int i = 0; i < a.size(); i += 97)
            a[i] = char(i % 251);
        for (int i = 0; i < b.size(); i += 89)
            b[i] = char(i % 241);
        write("dups/keep/a.bin", a);
        write("dups/one/a.bin", a);
        write("dups/two/a.bin", a);
        write("dups/keep/b.bin", b);
        write("dups/one/b.bin", b);
        // touch -d reads a date in the local time zone; fixing the zone gives the files the same
        // times on every machine.
        setenv("TZ", "UTC", 1);
        // The first copy in the finder's order is the kept one; make it the
        // oldest so that "first" and "oldest" agree and "newest" differs.
        shell(QStringLiteral("cd '%1' && touch -d '2001-01-01' keep/* && touch -d '2002-01-01' one/* && "
                             "touch -d '2003-01-01' two/*")
                  .arg(path("dups")));
    }

    // Runs a search that must find both groups, with the copies in keep/ as the kept ones since
    // they are the oldest. The controller belongs to the fixture, so the reference is good until
    // m_controller is reset. The checks are EXPECT because the ASSERT macros cannot be used in a
    // function that returns a value.
    SystemCleanupController& searched()
    {
        SystemCleanupController& c = make();
        c.setSelectedMode(SystemCleanupController::Duplicate);
        c.setDuplicateMinSizeText(QStringLiteral("1 KB"));
        c.setDuplicateKeepPolicy(QStringLiteral("oldest"));
        c.setDuplicateScanRoots({path("dups")});
        EXPECT_TRUE(analyzed(c));
        EXPECT_EQ(c.duplicateGroups().size(), 2);
        return c;
    }

    // Takes a position in the group list, not the "index" field of a row. A position out of range,
    // or a group with no kept file, gives an empty string, because value() falls back to an empty
    // variant.
    static QString keptOf(const SystemCleanupController& c, int group)
    {
        for (const QVariant& file : c.duplicateGroups().value(group).toMap().value("files").toList())
            if (file.toMap().value("kept").toBool())
                return file.toMap().value("path").toString();
        return {};
    }

    // The original paths the Trash's info files name.
    QStringList trashed() const
    {
        // The Trash writes one .trashinfo file for each item, with the original path
        // percent-encoded after "Path=". Sorting at the end is needed since QDirIterator promises
        // no order. With no Trash folder yet, the list is empty.
        QStringList paths;
        QDirIterator it(path(".local/share/Trash/info"), {QStringLiteral("*.trashinfo")}, QDir::Files);
        while (it.hasNext()) {
            QFile info(it.next());
            if (!info.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : info.readAll().split('\n'))
                if (line.startsWith("Path="))
                    paths.append(QUrl::fromPercentEncoding(line.mid(5)));
        }
        paths.sort();
        return paths;
    }

    // True means that the work came to its end, not that anything was moved; callers look at
    // trashed() and the status text for that.
    bool deleted(SystemCleanupController& c, const QStringList& paths)
    {
        c.deleteDuplicateFiles(paths);
        return finished(c);
    }
};

TEST_F(DuplicateFiles, KeepPolicyReMarksWithoutANewSearch)
{
    SystemCleanupController& c = searched();
    const int runs = m_factories.load();
    EXPECT_EQ(keptOf(c, 0), path("dups/keep/a.bin"));
    c.setDuplicateKeepPolicy(QStringLiteral("newest"));
    EXPECT_EQ(m_factories.load(), runs);
    EXPECT_EQ(c.duplicateGroups().size(), 2);
    // The newest copy of a.bin is in two/ (2003), but b.bin has no copy there, so its newest is
    // the one in one/ (2002). Sorting frees the check from the order of the groups.
    QStringList kept{keptOf(c, 0), keptOf(c, 1)};
    kept.sort();
    EXPECT_EQ(kept, (QStringList{path("dups/one/b.bin"), path("dups/two/a.bin")}));
}

TEST_F(DuplicateFiles, AnEditedCopyStaysItsTwinGoesAndTheGroupShrinks)
{
    SystemCleanupController& c = searched();
    QFile edited(path("dups/one/a.bin"));
    ASSERT_TRUE(edited.open(QIODevice::ReadWrite));
    // One byte changes in the middle and the length stays the same, so size alone would not reveal
    // the edit.
    edited.seek(1000);
    edited.write("Z");
    edited.close();
    // two/a.bin is asked for twice but must count once: the text below says one moved and one
    // skipped, not three in total.
    ASSERT_TRUE(deleted(c, {path("dups/one/a.bin"), path("dups/two/a.bin"), path("dups/two/a.bin")}));
    EXPECT_EQ(trashed(), QStringList{path("dups/two/a.bin")});
    EXPECT_TRUE(QFileInfo::exists(path("dups/one/a.bin")));
    EXPECT_EQ(c.statusMessage(),
              QStringLiteral("已移入回收站 1 个；1 个因内容变化、保留文件缺失、受保护或无法回收而跳过。"));
    EXPECT_EQ(c.phase(), QStringLiteral("重复文件处理完成"));
    ASSERT_EQ(c.duplicateGroups().size(), 2);
    // Group "a" falls from three to two, the kept file and the edited copy, and group "b" still
    // has its two.
    for (const QVariant& group : c.duplicateGroups())
        EXPECT_EQ(group.toMap().value("count").toInt(), 2);
    EXPECT_EQ(c.duplicateResultModel()->groupCount(), 2);
    EXPECT_EQ(c.bytesFreedText(), SystemCleanupController::formatBytes(300 * 1024));

    // Both remaining copies: every group falls to one file and goes.
    ASSERT_TRUE(deleted(c, {path("dups/one/b.bin")}));
    // With its only copy gone, group "b" has a single file left and disappears; the remaining
    // group carries index 1.
    EXPECT_EQ(c.duplicateGroups().size(), 1);
    EXPECT_EQ(c.duplicateGroups().value(0).toMap().value("index").toInt(), 1);
    EXPECT_TRUE(QFileInfo::exists(path("dups/keep/b.bin")));
}

// Names of one file are one copy: a copy goes to the Trash with every name
// it has, a copy whose file has a name outside the search is neither offered
// nor counted, since removing its names would free nothing.
TEST_F(DuplicateFiles, AHardLinkedCopyGoesWithAllItsNames)
{
    // This gives one/a.bin a second name inside the search and two/a.bin a second name outside it,
    // in the folder above dups.
    shell(QStringLiteral("cd '%1' && ln one/a.bin one/a-again.bin && ln two/a.bin ../outside-a.bin").arg(path("dups")));
    SystemCleanupController& c = searched();
    QVariantMap groupA;
    for (const QVariant& group : c.duplicateGroups()) {
        // Group "a" is known by its three rows. If the names of one file were listed separately,
        // there would be four or more.
        if (group.toMap().value("files").toList().size() == 3)
            groupA = group.toMap();
    }
    ASSERT_FALSE(groupA.isEmpty());
    // Only the copy in one/ can free space: 300 KiB rather than 600, because the outside name
    // would keep the bytes of two/a.bin on disk.
    EXPECT_EQ(groupA.value("reclaimableText").toString(), SystemCleanupController::formatBytes(300 * 1024));
    // The copy in one/ is listed once, under the name the search met first.
    QString linkedCopy;
    for (const QVariant& value : groupA.value("files").toList()) {
        const QVariantMap file = value.toMap();
        const QString name = file.value("path").toString();
        if (name.startsWith(path("dups/one/"))) {
            linkedCopy = name;
            // The search may meet either name first, so the shown name and the other one are
            // checked as a pair without order.
            const QStringList names{name, file.value("otherNames").toStringList().value(0)};
            EXPECT_TRUE(names.contains(path("dups/one/a.bin")) && names.contains(path("dups/one/a-again.bin")))
                << names.join(' ').toStdString();
            EXPECT_EQ(file.value("action").toString(), QStringLiteral("可删除（连同另外 1 个名称）"));
        }
        if (name == path("dups/two/a.bin")) {
            EXPECT_TRUE(file.value("namedElsewhere").toBool());
            EXPECT_FALSE(file.value("checked").toBool());
        }
    }
    ASSERT_FALSE(linkedCopy.isEmpty());
    // Checking everything must pass over the copy that has a name outside the search.
    c.duplicateResultModel()->setAllChecked(true);
    EXPECT_FALSE(c.duplicateResultModel()->selectedPaths().contains(path("dups/two/a.bin")));
    EXPECT_TRUE(c.duplicateResultModel()->selectedPaths().contains(linkedCopy));
    // two/a.bin is asked for by path, past the check boxes, and must still be refused. Asking for
    // the one shown name of the other copy must move both of its names.
    ASSERT_TRUE(deleted(c, {linkedCopy, path("dups/two/a.bin")}));
    EXPECT_EQ(trashed(), (QStringList{path("dups/one/a-again.bin"), path("dups/one/a.bin")}));
    EXPECT_TRUE(QFileInfo::exists(path("dups/two/a.bin")) && QFileInfo::exists(path("outside-a.bin")));
    EXPECT_TRUE(QFileInfo::exists(path("dups/keep/a.bin")));
    // Two names went but one file's bytes were freed, so the text says 300 KiB.
    EXPECT_EQ(c.bytesFreedText(), SystemCleanupController::formatBytes(300 * 1024));
}

TEST_F(DuplicateFiles, AMissingKeptCopySkipsOnlyItsGroup)
{
    SystemCleanupController& c = searched();
    // Without the kept file there is nothing to compare the copies of a.bin with, so both stay,
    // although one alone would have preserved the content; group "b" goes on as usual.
    ASSERT_TRUE(QFile::remove(path("dups/keep/a.bin")));
    ASSERT_TRUE(deleted(c, {path("dups/one/a.bin"), path("dups/two/a.bin"), path("dups/one/b.bin")}));
    EXPECT_EQ(trashed(), QStringList{path("dups/one/b.bin")});
    EXPECT_TRUE(QFileInfo::exists(path("dups/one/a.bin")) && QFileInfo::exists(path("dups/two/a.bin")));
    EXPECT_TRUE(c.statusMessage().startsWith(QStringLiteral("已移入回收站 1 个；2 个"))) << c.statusMessage().toStdString();
}

// Each way of making a requested copy the kept copy itself under another
// name, or no file at all; the copy is skipped and the kept content stays.
TEST_F(DuplicateFiles, ACopyReplacedAfterTheSearchIsSkippedAndTheKeptCopyStays)
{
    struct Case {
        const char* name;
        const char* swap;
    };
    // After most of these swaps the path one/a.bin leads to the kept file or is another name for
    // it. In the folder case, one/a.bin resolves to keep/a.bin through the link "one", so a move
    // that trusted the path would take the kept copy.
    const Case cases[] = {
        {"hard link", "ln -f keep/a.bin one/a.bin"},
        {"folder made a link to the kept folder", "mv one one.old && ln -s keep one"},
        {"symbolic link to the kept copy", "ln -sf ../keep/a.bin one/a.bin"},
        {"FIFO", "rm one/a.bin && mkfifo one/a.bin"},
        {"folder", "rm one/a.bin && mkdir one/a.bin"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // The test framework has already called SetUp() once. Calling it again for each case
        // rebuilds the tree that the end of the previous round removed.
        SetUp();
        SystemCleanupController& c = searched();
        shell(QStringLiteral("cd '%1' && %2").arg(path("dups"), QString::fromUtf8(t.swap)));
        ASSERT_TRUE(deleted(c, {path("dups/one/a.bin")}));
        EXPECT_TRUE(trashed().isEmpty());
        struct stat status{};
        // lstat does not follow links, so this shows that the kept path is itself still a regular
        // file of full length.
        ASSERT_EQ(::lstat(QFile::encodeName(path("dups/keep/a.bin")).constData(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_size, 300 * 1024);
        EXPECT_EQ(c.statusMessage(),
                  QStringLiteral("已移入回收站 0 个；1 个因内容变化、保留文件缺失、受保护或无法回收而跳过。"));
        m_controller.reset();
        shell(QStringLiteral("rm -rf '%1'").arg(path("dups")));
    }
}

TEST_F(DuplicateFiles, AKeptCopyEditedAfterTheSearchSkipsItsGroup)
{
    SystemCleanupController& c = searched();
    QFile kept(path("dups/keep/a.bin"));
    ASSERT_TRUE(kept.open(QIODevice::ReadWrite));
    // The two copies still equal each other, but neither equals the kept file any more, so both
    // have to stay.
    kept.seek(5);
    kept.write("!");
    kept.close();
    ASSERT_TRUE(deleted(c, {path("dups/one/a.bin"), path("dups/two/a.bin")}));
    EXPECT_TRUE(trashed().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(path("dups/one/a.bin")) && QFileInfo::exists(path("dups/two/a.bin")));
    EXPECT_TRUE(c.statusMessage().startsWith(QStringLiteral("已移入回收站 0 个；2 个"))) << c.statusMessage().toStdString();
}

TEST_F(DuplicateFiles, KeptCopiesAndStrangersAreNeitherMovedNorCounted)
{
    SystemCleanupController& c = searched();
    // Kept files and a path from no group are requested. The groups must stay equal to this copy
    // and no change of results may be announced.
    const QVariantList before = c.duplicateGroups();
    QSignalSpy results(&c, &SystemCleanupController::resultsChanged);
    ASSERT_TRUE(deleted(c, {path("dups/keep/a.bin"), path("dups/keep/b.bin"), path("elsewhere.bin")}));
    EXPECT_EQ(c.statusMessage(), QStringLiteral("没有可删除的重复文件。"));
    EXPECT_EQ(c.duplicateGroups(), before);
    EXPECT_EQ(results.count(), 0);
    EXPECT_TRUE(trashed().isEmpty());
}

TEST_F(DuplicateFiles, ACancelLeavesEveryFileInExactlyOnePlace)
{
    SystemCleanupController& c = searched();
    const QStringList copies{path("dups/one/a.bin"), path("dups/two/a.bin"), path("dups/one/b.bin")};
    // cancel() follows at once, so how many copies have moved by then depends on timing. The
    // checks therefore start from what the Trash holds instead of a fixed number.
    c.deleteDuplicateFiles(copies);
    c.cancel();
    ASSERT_TRUE(finished(c));
    EXPECT_EQ(c.phase(), QStringLiteral("重复文件处理已取消"));
    const QStringList gone = trashed();
    EXPECT_EQ(c.statusMessage(), QStringLiteral("已取消处理，已移入回收站 %1 个文件；其余文件保留。").arg(gone.size()));
    // The two values must differ: a copy is either still in its place or in the Trash, neither in
    // both nor lost from both.
    for (const QString& copy : copies)
        EXPECT_NE(QFileInfo::exists(copy), gone.contains(copy)) << copy.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path("dups/keep/a.bin")) && QFileInfo::exists(path("dups/keep/b.bin")));
}


// Another process rewrites 4 KiB of a file and sets its times back, as
// cp -p over it or rsync --inplace -t leave it: only the change time tells.
void rewriteKeepingTimes(const QString& file)
{
    // The times are saved on a side file, the first 4096 bytes are overwritten with random ones
    // without cutting the file (conv=notrunc), and the times are put back. Length and modification
    // time then match the old ones, while the change time cannot be set by touch.
    shell(QStringLiteral("f='%1'; touch -r \"$f\" \"$f.times\" && "
                         "head -c 4096 /dev/urandom | dd of=\"$f\" bs=4096 count=1 conv=notrunc status=none && "
                         "touch -r \"$f.times\" \"$f\" && rm \"$f.times\"")
              .arg(file));
}

// The kept copy or a copy is rewritten with its times set back at each moment
// of a removal: after the search, right before the first move, between the
// first move and the second. No copy goes to the Trash once the file kept for
// it changed, a changed copy stays, and the content the group held is still
// on disk (sha256sum of what is left outside the Trash).
TEST_F(DuplicateFiles, RewrittenWithItsTimesSetBackNoCopyOutlivesItsContent)
{
    enum class When { AfterSearch, FirstMove, SecondMove };
    struct Case {
        const char* name;
        When when;
        bool keptChanged; // else the copy about to move
        int moved;        // of the two copies of a.bin
        const char* swap = nullptr; // run in dups/ instead of the rewrite
    };
    // A change between the moves still lets the first copy go, hence 1. In the last case the kept
    // path becomes a link to two/a.bin: reading through it would find the right bytes, but they
    // are those of a copy about to move, so nothing may go.
    const Case cases[] = {
        {"kept, after the search", When::AfterSearch, true, 0},
        {"kept, right before the first move", When::FirstMove, true, 0},
        {"kept, between the first move and the second", When::SecondMove, true, 1},
        {"a copy, right before its move", When::FirstMove, false, 1},
        {"kept swapped for a link to a copy, right before the first move", When::FirstMove, true, 0,
         "rm keep/a.bin && ln -s ../two/a.bin keep/a.bin"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        SetUp();
        // Taken before anything changes; section() keeps the digest and drops the file name that
        // sha256sum prints after it.
        const QString original =
            shell(QStringLiteral("sha256sum '%1'").arg(path("dups/keep/a.bin"))).section(QLatin1Char(' '), 0, 0);
        SystemCleanupController& c = searched();
        // The order of the groups is not relied on: the kept file of a.bin may come from either.
        const QString kept = keptOf(c, 0).endsWith(QStringLiteral("a.bin")) ? keptOf(c, 0) : keptOf(c, 1);
        ASSERT_EQ(kept, path("dups/keep/a.bin"));
        std::atomic<int> moves{0};
        QString rewritten;
        // Called before a move with the name of the copy about to go, which is how the test hits
        // the exact moment between the check of the group and the move.
        m_beforeTrash = [&](const QString& name) {
            const int move = ++moves;
            if ((t.when == When::FirstMove && move == 1) || (t.when == When::SecondMove && move == 2)) {
                // For a changed copy the victim is whichever the controller takes first, so its
                // name is noted here for the check further down.
                rewritten = t.keptChanged ? kept : name;
                if (t.swap)
                    shell(QStringLiteral("cd '%1' && %2").arg(path("dups"), QString::fromUtf8(t.swap)));
                else
                    rewriteKeepingTimes(rewritten);
            }
        };
        // This case changes the kept file before the removal is even requested, so the hook has
        // nothing to do.
        if (t.when == When::AfterSearch)
            rewriteKeepingTimes(kept);
        const QStringList copies{path("dups/one/a.bin"), path("dups/two/a.bin")};
        ASSERT_TRUE(deleted(c, copies));
        // The hook refers to variables of this round, so it must be cleared before they go out of
        // scope.
        m_beforeTrash = nullptr;

        const QStringList gone = trashed();
        EXPECT_EQ(gone.size(), t.moved) << gone.join(' ').toStdString();
        for (const QString& copy : copies)
            EXPECT_NE(QFileInfo::exists(copy), gone.contains(copy)) << copy.toStdString();
        if (!t.keptChanged)
            EXPECT_FALSE(gone.contains(rewritten)) << rewritten.toStdString();
        // The digests cover only what is left below dups. Finding the first digest among them
        // proves that at least one whole copy of the old content was not moved.
        const QString sums = shell(QStringLiteral("find '%1' -type f -print0 | xargs -0 sha256sum").arg(path("dups")));
        EXPECT_TRUE(sums.contains(original)) << sums.toStdString();
        EXPECT_EQ(c.statusMessage(),
                  QStringLiteral("已移入回收站 %1 个；%2 个因内容变化、保留文件缺失、受保护或无法回收而跳过。")
                      .arg(t.moved)
                      .arg(2 - t.moved));
        EXPECT_EQ(c.bytesFreedText(), SystemCleanupController::formatBytes(quint64(t.moved) * 300 * 1024));
        m_controller.reset();
        // The Trash is emptied too, or the next round's trashed() would count the copies moved in
        // this one.
        shell(QStringLiteral("rm -rf '%1' '%2'").arg(path("dups"), path(".local/share/Trash")));
    }
}

// What a checked row asks for and what goes: a copy whose name is not UTF-8
// goes to the Trash by its own bytes, as the driver removes it; a copy whose
// kept file was changed through a shared mapping (no time moves) stays; a
// copy whose folder another process swapped for a link to a folder outside
// the search stays, and nothing outside is moved.
TEST_F(DuplicateFiles, EachCopyGoesByItsOwnBytesOnlyThroughItsCheckedFolderWhileTheKeptHoldsIt)
{
    enum class Change { None, KeptThroughDirtyPage, FolderSwappedForLink };
    struct Case {
        const char* name;
        Change change;
        bool moved;
    };
    const Case cases[] = {
        {"a name that is not UTF-8", Change::None, true},
        {"kept changed through a dirty shared page", Change::KeptThroughDirtyPage, false},
        {"its folder swapped for a link out of the search", Change::FolderSwappedForLink, false},
    };
    const QByteArray folder = QFile::encodeName(path("dups/three"));
    // The bytes ff and fe cannot occur in UTF-8. The name is kept as raw bytes and handed straight
    // to the system calls, so no text conversion can alter it.
    const QByteArray copy = folder + "/copy-\xff\xfe.bin";
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        SetUp();
        // Read before the mapping exists, so the new copy and the file outside get the content the
        // search will compare.
        const QByteArray content = [&] {
            QFile kept(path("dups/keep/a.bin"));
            EXPECT_TRUE(kept.open(QIODevice::ReadOnly));
            return kept.readAll();
        }();
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
        // O_EXCL makes the open fail if a file of an earlier round is still there.
        const int out = ::open(copy.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(out, 0);
        ASSERT_EQ(::write(out, content.constData(), size_t(content.size())), content.size());
        ::close(out);
        // The shell expands the star to the raw name, which could not be written into this text.
        // The later date keeps the copy from being the oldest and so the kept one.
        shell(QStringLiteral("touch -d '2004-01-01' '%1'/*").arg(path("dups/three")));
        // Outside the search: a folder of the same layout.
        write("outside/copy-x.bin", content);
        // The file is first made under a plain name and then renamed to the raw bytes. It has the
        // same name and content as the copy, so if the folder is swapped for a link, only a check
        // of the folder itself can tell them apart.
        ASSERT_EQ(::rename(QFile::encodeName(path("outside/copy-x.bin")).constData(),
                           QFile::encodeName(path("outside")) + "/copy-\xff\xfe.bin"),
                  0);
        const int keptFd = ::open(QFile::encodeName(path("dups/keep/a.bin")).constData(), O_RDWR);
        ASSERT_GE(keptFd, 0);
        // The mapping is shared, so a write through it changes the kept file itself, without any
        // write call.
        void* mapped = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, keptFd, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        auto* page = static_cast<volatile unsigned char*>(mapped);
        *page = *page; // dirtied now, so a later change moves no time
        // Touched after the page was dirtied, so that the kept file is again the oldest when the
        // search reads its times.
        shell(QStringLiteral("touch -d '2001-01-01' '%1'").arg(path("dups/keep/a.bin")));

        SystemCleanupController& c = make();
        c.setSelectedMode(SystemCleanupController::Duplicate);
        c.setDuplicateMinSizeText(QStringLiteral("1 KB"));
        c.setDuplicateKeepPolicy(QStringLiteral("oldest"));
        c.setDuplicateScanRoots({path("dups")});
        ASSERT_TRUE(analyzed(c));
        QString shown;
        // The path shown is a text form of a name that is not valid text, so it is found by its
        // readable part and handed back as it is. The controller has to find the real bytes from
        // it.
        for (const QVariant& group : c.duplicateGroups())
            for (const QVariant& file : group.toMap().value("files").toList())
                if (file.toMap().value("path").toString().contains(QStringLiteral("copy-")))
                    shown = file.toMap().value("path").toString();
        ASSERT_FALSE(shown.isEmpty());
        m_beforeTrash = [&](const QString&) {
            // Flipping bits with a value other than zero always gives a different byte: the file
            // starts with 0, which becomes 0x5a.
            if (t.change == Change::KeptThroughDirtyPage)
                *page = static_cast<unsigned char>(*page ^ 0x5a);
            // The old folder is moved aside and a link takes its name, so the requested path now
            // leads to the file outside.
            if (t.change == Change::FolderSwappedForLink)
                shell(QStringLiteral("cd '%1' && mv three three.away && ln -s '%2' three")
                          .arg(path("dups"), path("outside")));
        };
        ASSERT_TRUE(deleted(c, {shown}));
        m_beforeTrash = nullptr;
        struct stat info {};
        // After the swap the real copy lies in three.away, and that is where it must still be.
        const QByteArray left = t.change == Change::FolderSwappedForLink ? folder + ".away/copy-\xff\xfe.bin" : copy;
        EXPECT_EQ(::lstat(left.constData(), &info) == 0, !t.moved);
        EXPECT_EQ(::lstat((QFile::encodeName(path("outside")) + "/copy-\xff\xfe.bin").constData(), &info), 0);
        // od -c prints the two odd bytes in octal, 377 and 376, and tr removes the blanks and line
        // ends between characters, which gives "copy-377376.bin" to look for.
        const QString inTrash =
            shell(QStringLiteral("ls '%1' 2>/dev/null | od -An -c | tr -d ' \\n'").arg(path(".local/share/Trash/files")));
        EXPECT_EQ(inTrash.contains(QStringLiteral("copy-377376.bin")), t.moved) << inTrash.toStdString();
        EXPECT_EQ(c.bytesFreedText(), SystemCleanupController::formatBytes(t.moved ? 300 * 1024 : 0));
        ::munmap(mapped, 4096);
        ::close(keptFd);
        // The controller goes before its files do, and the Trash and the outside folder are
        // cleared so that the next round begins without this one's leftovers.
        m_controller.reset();
        shell(QStringLiteral("rm -rf '%1' '%2' '%3'").arg(path("dups"), path("outside"), path(".local/share/Trash")));
    }
}

} // namespace
} // namespace ovk::cleanup_test
