/*
 * Converts a save file without a reader and turns the result into log lines, advice and an exit
 * status. convert_save() copies the parsed options into one request, runs the conversion and
 * chooses the status by its result. When nothing was converted, the reason and the option that
 * would settle the open question go to stderr as one line.
 */
#include "ConvertSave.h"

#include "CommandLine.h"
#include "JobOutcome.h"
#include "SaveConversion.h"
#include "SaveSizes.h"
#include "ShownText.h"
#include "TerminalLog.h"

#include <QStringList>

#include <cstdio>

namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;

// The option that settles what the files did not tell.
QString optionThatSettles(const SaveConversion& conversion)
{
    switch (conversion.question) {
    case ConversionQuestion::SaveType: return "Give --save-type: " + CommandLine::saveTypeSpellings() + ".";
    // Sizes depend on the save type, so the ones offered belong to the type found or given; with
    // none settled, SRAM's are listed.
    case ConversionQuestion::SaveSize: {
        QStringList sizes;
        for (int size : save_sizes_of(conversion.saveType.value_or(SaveType::Sram)))
            sizes << QString::number(size);
        return "Give --save-size " + sizes.join(" or ") + ".";
    }
    case ConversionQuestion::InLayout: return "Give --from raw or --from mupen64plus.";
    case ConversionQuestion::OutLayout: return "Give --format raw, mupen64plus, ares or retroarch.";
    case ConversionQuestion::None: break;
    }
    return {};
}

// Why it did not convert, and what to give for it to.
QString advice(const SaveConversion& conversion)
{
    // With no open question optionThatSettles() returns an empty string, and trimmed() then
    // removes the space left at the end.
    const QString force = conversion.forceReplaces ? " --force replaces it." : "";
    return (shown_text(conversion.reason) + force + " " + optionThatSettles(conversion)).trimmed();
}

} // namespace

int convert_save(const CommandLine& line, TerminalLog& log)
{
    SaveConversionRequest request;
    request.in = line.file;
    request.out = line.convertedFile;
    request.saveType = line.saveType;
    request.saveSize = line.saveSize;
    request.from = line.fromFormat;
    request.to = line.saveFormat;
    request.force = line.force;
    const SaveConversion c = convert_save_file(request);
    switch (c.result) {
    case SaveConversion::Result::Converted:
        // Quiet drops these lines but not the verdict after them.
        for (const QString& said : line.quiet ? QStringList() : conversion_lines(request, c))
            log.write(said);
        log.write(job_verdict(JobResult::Done));
        return 0;
    case SaveConversion::Result::Unsettled:
    case SaveConversion::Result::Refused:
        std::fprintf(stderr, "n64dump: %s\n", qPrintable(advice(c)));
        return kUsage;
    // A failure leaves the switch for the code below, which logs a verdict as well as the advice;
    // a refusal above gives advice alone.
    case SaveConversion::Result::Failed: break;
    }
    log.write(job_verdict(JobResult::Failed));
    std::fprintf(stderr, "n64dump: %s\n", qPrintable(advice(c)));
    return kFailure;
}
