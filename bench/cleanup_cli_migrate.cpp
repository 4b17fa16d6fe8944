// cleanup-cli migrate: plans, prints
//   plan<TAB>source<TAB>target<TAB>backup<TAB>size<TAB>verification
// executes, writes the receipt as JSON (the MigrationReceipt's member names
// as keys, the plan nested) and prints the summary. cleanup-cli rollback
// reads such a receipt back and undoes the migration.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cleanup_cli_duplicates.h"
#include "cleanup_cli_output.h"
#include "sys_cleaning/SimpleJson.h"
#include "sys_cleaning/SysCleaningFactory.h"

namespace cleanup_cli {

namespace {

namespace json = sys_cleaning::common;

// Shared by both commands, so a mistake in either shows both forms.
const char* const kMigrateUsage = "usage: cleanup-cli migrate SRC DESTDIR [--size-only] --receipt FILE\n"
                                  "       cleanup-cli rollback RECEIPT\n";

int MigrateUsage(const std::string& message)
{
    std::fprintf(stderr, "cleanup-cli: %s\n%s", message.c_str(), kMigrateUsage);
    return 2;
}

// The steady clock never goes back, so a change of the system time during a long copy cannot
// distort the figure.
double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Paths keep their bytes, also those of a name that is no UTF-8.
std::string Quoted(const std::string& text)
{
    return "\"" + json::JsonEscapeBytes(text) + "\"";
}

std::string Flag(bool value)
{
    return value ? "true" : "false";
}

// ResultFrom reads these three keys back. The same object is written twice in a receipt, once for
// the run and once for its plan.
std::string ResultJson(const sys_cleaning::Result& result)
{
    return "{\"ok\": " + Flag(result.ok) + ", \"code\": " + std::to_string(result.code) +
           ", \"message\": " + Quoted(result.message) + "}";
}

// The key names and the nesting are a contract with ReceiptFrom: a member added or renamed here
// must change there too, or a rollback silently gets that member's default. Text goes through
// Quoted, while numbers and flags are written bare.
std::string ReceiptJson(const sys_cleaning::MigrationReceipt& receipt)
{
    const sys_cleaning::MigrationPlan& plan = receipt.plan;
    std::string notes;
    // The comma depends on what is already collected, so the first note gets none: notes a and b
    // become "a", "b". Quoted always adds its quotes, so even an empty first note makes the list
    // non-empty and the next one gets its comma.
    for (const std::string& note : plan.notes)
        notes += (notes.empty() ? "" : ", ") + Quoted(note);
    std::ostringstream out;
    out << "{\n  \"result\": " << ResultJson(receipt.result) << ",\n  \"plan\": {\n    \"result\": "
        << ResultJson(plan.result) << ",\n    \"tag\": " << Quoted(plan.tag) << ",\n    \"source\": "
        << Quoted(plan.source) << ",\n    \"target\": " << Quoted(plan.target) << ",\n    \"backup\": "
        << Quoted(plan.backup) << ",\n    \"size\": " << plan.size << ",\n    \"verification\": "
        << Quoted(plan.verification) << ",\n    \"notes\": [" << notes << "]\n  },\n  \"copied\": "
        << Flag(receipt.copied) << ",\n  \"verified\": " << Flag(receipt.verified) << ",\n  \"linked\": "
        << Flag(receipt.linked) << ",\n  \"reserved\": " << Flag(receipt.reserved)
        << ",\n  \"summary\": " << Quoted(receipt.summary) << "\n}\n";
    return out.str();
}

// Takes the pointer straight from Find, where null means the key is absent and yields an
// InvalidInput error. Within a present result, a missing "ok" counts as failure and a missing
// "code" as 2, so an incomplete receipt never reads as a success.
sys_cleaning::Result ResultFrom(const json::JsonValue* value)
{
    sys_cleaning::Result result;
    if (!value)
        return sys_cleaning::Result::Error(sys_cleaning::ResultCode::InvalidInput, "receipt has no result");
    result.ok = json::JsonBool(value->Find("ok"), false);
    result.code = static_cast<int32_t>(json::JsonUInt64(value->Find("code"), 2));
    result.message = json::JsonString(value->Find("message"), "");
    return result;
}

// Fills receipt and returns true, or returns false with the reason in problem. Just two things are
// refused: text that does not parse, and a root or plan that is not an object. Other absent
// members take defaults, such as an empty path, size 0 or a false flag.
bool ReceiptFrom(const std::string& text, sys_cleaning::MigrationReceipt& receipt, std::string& problem)
{
    json::JsonValue root;
    try {
        root = json::ParseJson(text, json::JsonEscapes::Decoded);
    } catch (const std::runtime_error& error) {
        problem = std::string("receipt is not JSON: ") + error.what();
        return false;
    }
    // The plan pointer is tested for null before its kind is read, so the order of these
    // conditions matters.
    const json::JsonValue* plan = root.Find("plan");
    if (root.kind != json::JsonKind::Object || !plan || plan->kind != json::JsonKind::Object) {
        problem = "receipt has no plan";
        return false;
    }
    // A missing result does not reject the receipt; it is stored as an error Result and the
    // remaining members are still read.
    receipt.result = ResultFrom(root.Find("result"));
    receipt.plan.result = ResultFrom(plan->Find("result"));
    receipt.plan.tag = json::JsonString(plan->Find("tag"), "");
    receipt.plan.source = json::JsonString(plan->Find("source"), "");
    receipt.plan.target = json::JsonString(plan->Find("target"), "");
    receipt.plan.backup = json::JsonString(plan->Find("backup"), "");
    receipt.plan.size = json::JsonUInt64(plan->Find("size"), 0);
    receipt.plan.verification = json::JsonString(plan->Find("verification"), "");
    receipt.plan.notes = json::JsonStringArray(plan->Find("notes"));
    receipt.copied = json::JsonBool(root.Find("copied"), false);
    receipt.verified = json::JsonBool(root.Find("verified"), false);
    receipt.linked = json::JsonBool(root.Find("linked"), false);
    receipt.reserved = json::JsonBool(root.Find("reserved"), false);
    receipt.summary = json::JsonString(root.Find("summary"), "");
    return true;
}

} // namespace

// Checks the arguments, builds the plan, prints it, executes it, and then writes the receipt that
// RunRollback takes. Usage mistakes return 2 before anything is planned.
int RunMigrate(const std::vector<std::string>& args)
{
    std::vector<std::string> paths;
    std::string receiptPath;
    sys_cleaning::MigrationOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == "--size-only") {
            options.verifyContents = false;
        } else if (args[i] == "--receipt") {
            // The bounds test comes first, so args[++i] is not reached when --receipt is the last
            // argument.
            if (i + 1 >= args.size() || !UnescapeField(args[++i], receiptPath))
                return MigrateUsage("--receipt needs a file");
        } else if (args[i].rfind("--", 0) == 0) {
            return MigrateUsage("unknown argument: " + args[i]);
        } else {
            if (!UnescapeField(args[i], value))
                return MigrateUsage("malformed escape in " + args[i]);
            paths.push_back(value);
        }
    }
    // An empty receipt path is treated like a missing option. The two paths are told apart by
    // position alone: source first, then destination folder.
    if (paths.size() != 2 || receiptPath.empty())
        return MigrateUsage("migrate needs SRC, DESTDIR and --receipt");
    options.sourcePath = paths[0];
    options.targetDirectory = paths[1];

    const auto start = std::chrono::steady_clock::now();
    const auto migration = sys_cleaning::CreateSysCleaningFactory()->CreatePathMigration();
    const sys_cleaning::MigrationPlan plan = migration->BuildPlan(options);
    // Printed ahead of Execute, so the line shows what was intended even if the migration then
    // fails.
    PrintLine({"plan", EscapeField(plan.source), EscapeField(plan.target), EscapeField(plan.backup),
               std::to_string(plan.size), plan.verification});
    const sys_cleaning::MigrationReceipt receipt = migration->Execute(plan, nullptr);
    // Written after a failed migration too, since the copied, linked and reserved flags record how
    // far it got. Binary mode keeps the bytes as they are, and an existing file is replaced.
    std::ofstream out(receiptPath, std::ios::binary | std::ios::trunc);
    out << ReceiptJson(receipt);
    // Closing before the test flushes the buffer, so a write that fails only at that point, as on
    // a full disk, still shows in the stream state.
    out.close();
    if (!out)
        std::fprintf(stderr, "cleanup-cli: cannot write the receipt %s\n", receiptPath.c_str());
    if (!receipt.result.ok)
        PrintError(receipt.result.code, receipt.result.message);
    // The code is the migration's own: a receipt that could not be written changes the exit status
    // but not this line. Bytes show the planned size once copied is set, else 0.
    PrintSummary(receipt.result.code,
                 {{"copied", receipt.copied ? "1" : "0"},
                  {"verified", receipt.verified ? "1" : "0"},
                  {"linked", receipt.linked ? "1" : "0"},
                  {"bytes", std::to_string(receipt.copied ? plan.size : 0)}},
                 SecondsSince(start));
    // Groups as (ok && out) ? 0 : 1, so a migration that worked but left no receipt also returns
    // 1.
    return receipt.result.ok && out ? 0 : 1;
}

// Every failure past the argument check, whether in reading, parsing or undoing, ends up in one
// Result, so each gets the same error line, summary and status 1.
int RunRollback(const std::vector<std::string>& args)
{
    std::string path;
    if (args.size() != 1 || !UnescapeField(args[0], path))
        return MigrateUsage("rollback needs the receipt file");
    const auto start = std::chrono::steady_clock::now();
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // Copies the whole file through its buffer. A failed open leaves its mark on in, tested below,
    // while an empty file passes that test and reaches ReceiptFrom as empty text.
    text << in.rdbuf();
    sys_cleaning::MigrationReceipt receipt;
    std::string problem;
    sys_cleaning::Result result;
    // When the file cannot be read, ReceiptFrom is not called and problem stays empty, which
    // selects the "cannot read" message; otherwise ReceiptFrom has set the reason.
    if (!in || !ReceiptFrom(text.str(), receipt, problem))
        result = sys_cleaning::Result::Error(sys_cleaning::ResultCode::InvalidInput,
                                             problem.empty() ? "cannot read the receipt " + path : problem);
    else
        result = sys_cleaning::CreateSysCleaningFactory()->CreatePathMigration()->Rollback(receipt, nullptr);
    if (!result.ok)
        PrintError(result.code, result.message);
    // With no counts the line holds just the code and the time, for example "result=0
    // seconds=0.012".
    PrintSummary(result.code, {}, SecondsSince(start));
    return result.ok ? 0 : 1;
}

} // namespace cleanup_cli
