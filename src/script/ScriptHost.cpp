#include "ScriptHost.h"

#include "Natives.h"
#include "ScriptJob.h"
#include "ScriptLimits.h"
#include "platform/RegularFiles.h"

#include <QCoreApplication>
#include <QFile>

#include <sqstdaux.h>
#include <sqstdblob.h>
#include <sqstdmath.h>
#include <sqstdstring.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

struct Binding {
    const char* name;
    SQFUNCTION function;
};

struct EntryPoint {
    const char* opening;
    const char* function;
    const char* closing;
};

QString tr(const char* text)
{
    return QCoreApplication::translate("CartridgeJob", text);
}

bool isReadRom(int op) { return op == op_read_rom; }
bool isSaveRead(int op) { return op == op_read_ram || op == op_read_eep_small || op == op_read_eep_large || op == op_read_flashram; }
bool isSaveWrite(int op) { return is_save_write(op); }

// The natives of each operation, in the order they are published.
std::vector<Binding> bindingsFor(int op)
{
    if (op == op_read_rom || op == op_read_ram || op == op_read_flashram)
        return {{"cpu_read", native_cpu_read}, {"cpu_write", native_cmd_write}, {"cmd_write", native_cmd_write},
                {"eep_read", native_eep_read}};
    if (op == op_read_eep_small || op == op_read_eep_large)
        return {{"eep_read", native_eep_read}, {"cpu_read", native_cpu_read}, {"cpu_write", native_cmd_write},
                {"cmd_write", native_cmd_write}};
    if (isSaveWrite(op))
        return {{"cpu_write", native_cpu_write}, {"cmd_write", native_cmd_write}, {"cpu_read", native_cpu_read},
                {"eep_write", native_eep_write}};
    return {};
}

EntryPoint entryFor(int op)
{
    if (isReadRom(op))
        return {"Reading the ROM...", "cpu_dump", "The ROM was read."};
    if (isSaveRead(op))
        return {"Reading the save...", "save_dump", "The save was read."};
    return {"Writing the save...", "save_write", "The save was written."};
}

void printToLog(HSQUIRRELVM v, const SQChar* format, ...)
{
    char text[PRINT_LINE_MAX + 2] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, PRINT_LINE_MAX + 1, format, args);
    va_end(args);
    // A job stopping for Cancel says so in one line of its own; the engine's
    // report of the stop (call stack, locals) would only bury it.
    auto* job = static_cast<ScriptJob*>(sq_getforeignptr(v));
    if (job && !job->cancelRequested())
        job->logLine(QString::fromUtf8(text));
}

// A runtime error as one line: what went wrong and where. The engine's own
// report (the call stack with every local) is for script authors at a
// debugger; a user would only have to read past it.
SQInteger reportRuntimeError(HSQUIRRELVM v)
{
    auto* job = static_cast<ScriptJob*>(sq_getforeignptr(v));
    if (!job || job->cancelRequested())
        return 0;
    const SQChar* message = nullptr;
    if (sq_gettop(v) < 2 || SQ_FAILED(sq_getstring(v, 2, &message)))
        message = "an error that is not a text";
    QString where;
    SQStackInfos frame;
    if (SQ_SUCCEEDED(sq_stackinfos(v, 1, &frame)) && frame.line > 0) {
        where = tr(" (%1 line %2, in %3)")
                    .arg(QString::fromUtf8(frame.source ? frame.source : "?"))
                    .arg(frame.line)
                    .arg(QString::fromUtf8(frame.funcname ? frame.funcname : "?"));
    }
    job->logLine(tr("The mapper script stopped: %1%2").arg(QString::fromUtf8(message), where));
    job->scriptFailed(QString::fromUtf8(message) + where);
    return 0;
}

// A script that recursed until its stack was full leaves no room for the
// engine's own error report; the host says what happened.
void reportStackOverflow(HSQUIRRELVM v, ScriptJob& job)
{
    const SQChar* error = nullptr;
    sq_getlasterror(v);
    if (SQ_SUCCEEDED(sq_getstring(v, -1, &error)) && std::strcmp(error, "stack overflow") == 0) {
        job.logLine(tr("The mapper script recursed too deep (stack overflow); it was stopped."));
        job.scriptFailed(tr("it recursed too deep (stack overflow)"));
    }
    sq_pop(v, 1);
}

// Scripts are small; anything this large is not a mapper script.
constexpr uint64_t kScriptSizeMax = 1 << 20;

// UTF-16 text (with its byte order mark) as UTF-8; bytes is even in length.
QByteArray utf16ToUtf8(QByteArray bytes, bool bigEndian)
{
    char* data = bytes.data();
    if (bigEndian)
        for (int i = 0; i + 1 < bytes.size(); i += 2)
            std::swap(data[i], data[i + 1]);
    return QString::fromUtf16(reinterpret_cast<const ushort*>(bytes.constData()), bytes.size() / 2).toUtf8();
}

} // namespace

bool script_file_readable(const QString& path, QByteArray& text, QString& reason)
{
    const platform::WholeFile file = platform::readRegularFile(QFile::encodeName(path).toStdString(), kScriptSizeMax);
    switch (file.status) {
    case platform::WholeFile::Status::Read:
        text = QByteArray::fromStdString(file.content);
        return true;
    case platform::WholeFile::Status::NotRegular:
        reason = tr("The mapper script %1 is not a file (a folder, a device or a pipe).").arg(path);
        return false;
    case platform::WholeFile::Status::TooLarge:
        reason = tr("The mapper script is larger than %1 MiB; it is not a script this program runs.").arg(kScriptSizeMax >> 20);
        return false;
    case platform::WholeFile::Status::Failed:
        break;
    }
    reason = tr("The mapper script %1 could not be read: %2").arg(path, QString::fromLocal8Bit(std::strerror(file.error)));
    return false;
}

namespace {

// The script as source text: plain 8-bit, or UTF-8 or UTF-16 with a byte
// order mark. Compiled bytecode is refused: the engine loads it without any
// check, so a crafted file could make it read and write anywhere.
bool readScriptText(const QString& path, ScriptJob& job, QByteArray& text)
{
    QString reason;
    if (!script_file_readable(path, text, reason)) {
        job.logLine(reason);
        job.scriptFailed(reason);
        return false;
    }
    if (text.startsWith("\xFA\xFA")) {
        job.logLine(tr("The mapper script is compiled bytecode; only script source is accepted."));
        job.scriptFailed(tr("it is compiled bytecode"));
        return false;
    }
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    else if (text.startsWith("\xFF\xFE") || text.startsWith("\xFE\xFF"))
        text = utf16ToUtf8(text.mid(2, (text.size() - 2) & ~1), text.startsWith("\xFE\xFF"));
    return true;
}

// Compiles the script and runs its top-level code with the root table as
// this; the engine's handlers log compile and runtime errors.
bool runScriptFile(HSQUIRRELVM v, ScriptJob& job)
{
    const QString path = job.scriptPath();
    QByteArray text;
    if (!readScriptText(path, job, text))
        return false;
    const QByteArray sourceName = QFile::encodeName(path);
    if (SQ_FAILED(sq_compilebuffer(v, text.constData(), text.size(), sourceName.constData(), SQTrue))) {
        job.scriptFailed(tr("it does not compile (the line above says where)"));
        return false;
    }
    sq_pushroottable(v);
    const bool ran = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue));
    sq_pop(v, 1);
    return ran;
}

} // namespace

bool script_execute_job(ScriptJob& job)
{
    const std::vector<Binding> bindings = bindingsFor(job.operationCode());
    if (bindings.empty()) {
        job.logLine(tr("Unknown operation!"));
        job.scriptFailed(tr("the job's operation is not one the script serves"));
        return false;
    }
    ScriptLimits limits(job);
    HSQUIRRELVM v = nullptr;
    bool result = false;
    bool stopped = false;
    try {
        v = script_open_vm(job);
        for (const Binding& binding : bindings)
            script_register_native(v, binding.name, binding.function);
        result = script_run_entry(v, job);
    } catch (const ScriptStopped& stop) {
        stopped = true;
        // A cancelled job says so itself, in one line.
        if (!job.cancelRequested()) {
            job.logLine(tr(stop.reason));
            job.scriptFailed(tr(stop.reason));
        }
    }
    limits.lift();
    // A stop thrown through the engine can leave an object half-made (a
    // blob whose memory was refused), and the engine's own teardown then
    // waits for ever on its reference count. Such an engine is not closed:
    // the limits free all it allocated when they go.
    if (v && !stopped)
        sq_close(v);
    return result;
}

HSQUIRRELVM script_open_vm(ScriptJob& job)
{
    HSQUIRRELVM v = sq_open(1024);
    sq_setforeignptr(v, &job);
    sq_setprintfunc(v, printToLog, printToLog);
    sq_pushroottable(v);
    sqstd_seterrorhandlers(v);  // the compiler's, which names file, line and column
    sq_newclosure(v, reportRuntimeError, 0);
    sq_seterrorhandler(v);
    // A mapper script gets what it needs to move and reckon data, and
    // nothing that reaches files or the system.
    sqstd_register_bloblib(v);
    sqstd_register_mathlib(v);
    sqstd_register_stringlib(v);
    sq_setinterrupthook(v, ScriptLimits::check);
    return v;
}

void script_register_native(HSQUIRRELVM v, const char* name, SQFUNCTION function)
{
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_newclosure(v, function, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
}

bool script_run_entry(HSQUIRRELVM v, ScriptJob& job)
{
    if (!runScriptFile(v, job)) {
        job.logLine(tr("The mapper script could not be run."));
        return false;
    }
    const int op = job.operationCode();
    if (!isReadRom(op) && !isSaveRead(op) && !isSaveWrite(op))
        return false;
    const EntryPoint entry = entryFor(op);
    job.logLine(tr(entry.opening));
    const SQRESULT result = isReadRom(op)
        ? script_call_function(v, entry.function, job, 2, job.romSizeBytes(), job.romSizeBytes())
        : script_call_function(v, entry.function, job, 2, job.ramSizeBytes(), job.ramTypeCode());
    if (SQ_FAILED(result)) {
        reportStackOverflow(v, job);
        return false;
    }
    // A script that caught the cancel's error has still not done the job.
    if (job.cancelRequested())
        return false;
    job.logLine(tr(entry.closing));
    return true;
}

SQRESULT script_call_function(HSQUIRRELVM v, const char* name, ScriptJob& job, int count, ...)
{
    const SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    if (SQ_FAILED(sq_get(v, -2))) {
        sq_settop(v, top);
        return SQ_ERROR;
    }
    sq_pushroottable(v);
    sq_pushuserpointer(v, &job);
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i)
        sq_pushinteger(v, static_cast<SQInteger>(va_arg(args, int)));
    va_end(args);
    const SQRESULT result = sq_call(v, count + 2, SQFalse, SQTrue);
    sq_settop(v, top);
    return result;
}
