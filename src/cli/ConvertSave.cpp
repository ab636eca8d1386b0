#include "ConvertSave.h"

#include "CommandLine.h"
#include "DumpReport.h"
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

// "SRAM, 32 KiB, raw".
QString describe(const SaveConversion& c, SaveFormat layout)
{
    return QString("%1, %2, %3")
        .arg(save_type_title(*c.saveType), DumpReport::amount(static_cast<uint64_t>(c.saveSize)), save_format_name(layout));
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
        if (!line.quiet) {
            log.write(QString("Converted %1 (%2) to %3 (%4).")
                          .arg(shown_text(request.in), describe(c, *c.from), shown_text(request.out),
                               save_format_name(*c.to)));
            if (c.intoExistingSrm)
                log.write(QString("Only its %1 area changed: the controller paks and the other saves in it were kept.")
                              .arg(save_type_name(*c.saveType)));
        }
        log.write(job_verdict(JobResult::Done));
        return 0;
    case SaveConversion::Result::Unsettled:
    case SaveConversion::Result::Refused:
        std::fprintf(stderr, "n64dump: %s\n", qPrintable((shown_text(c.reason) + " " + optionThatSettles(c)).trimmed()));
        return kUsage;
    case SaveConversion::Result::Failed: break;
    }
    log.write(job_verdict(JobResult::Failed));
    std::fprintf(stderr, "n64dump: %s\n", qPrintable(shown_text(c.reason)));
    return kFailure;
}
