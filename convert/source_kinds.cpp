#include "convert/source_kinds.h"

#include "convert/job.h"
#include "formats/buffer.h"
#include "formats/diagnostics.h"

const SourceKind kSourceKinds[] = {
    {kSourcePcx, ProbePcxKind, DecodePcxKind},
    {kSourceBmp, ProbeBmpKind, DecodeBmpKind},
    {kSourcePng, ProbePngKind, DecodePngKind},
};
const std::size_t kSourceKindCount = sizeof kSourceKinds / sizeof kSourceKinds[0];

namespace {

const SourceKind* KindRow(int kind) {
  for (std::size_t i = 0; i < kSourceKindCount; ++i) {
    if (kSourceKinds[i].kind == kind) return &kSourceKinds[i];
  }
  return nullptr;
}

// Afterwards d->pixels holds exactly the picture the header announced, or the
// result says why not.
void CheckDecodedSize(DecodedSource* d) {
  if (d->result != kConverted) return;
  std::uint64_t expected = 0;
  if (!PictureBytes(d->width, d->height, d->indexed || d->matched ? 1 : 3, &expected) ||
      d->pixels.size() != expected) {
    d->pixels.clear();
    d->result = kDecodeFailed;
  }
}

// What the decoders' buffers and ours take at the peak of one conversion, for
// a picture of width x height with channels bytes per decoded pixel: the
// decoded picture and the matched one (the crop's is never larger than the
// decoded one, which is gone by then), the row table a decoder may keep, and
// the file's bytes, which the reader may hold whole.
std::uint64_t PeakBytes(std::int64_t width, std::int64_t height, std::int64_t channels,
                        std::uint64_t file_bytes) {
  if (!IsSideSupported(width) || !IsSideSupported(height)) return 0;
  const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  constexpr std::uint64_t kDecoderState = std::uint64_t{1} << 20;
  return pixels * static_cast<std::uint64_t>(channels + 1) +
         static_cast<std::uint64_t>(height) * sizeof(void*) + file_bytes + kDecoderState;
}

}  // namespace

bool IsSideSupported(std::int64_t side) { return side >= 1 && side <= kMaxSide; }

int ProbeSource(SourceReader& reader, SourceProbe* probe) {
  *probe = SourceProbe{};
  SourceSeek(reader, 0);
  probe->held = SourceRead(reader, probe->first.data(), probe->first.size());
  for (std::size_t i = 0; i < kSourceKindCount; ++i) {
    SourceSeek(reader, 0);
    const int verdict = kSourceKinds[i].probe(reader, probe);
    if (verdict == kProbeNo) continue;
    SourceSeek(reader, 0);
    probe->verdict = verdict;
    if (verdict == kProbeTaken) probe->kind = kSourceKinds[i].kind;
    return probe->kind;
  }
  SourceSeek(reader, 0);
  return kSourceNone;
}

void DecodeSource(SourceReader& reader, const DecodeWish& wish, DecodedSource* d) {
  SourceProbe probe;
  const SourceKind* row = KindRow(ProbeSource(reader, &probe));
  if (probe.verdict == kProbeCut) {
    d->result = kShorterThanHeader;
  } else if (row == nullptr) {
    d->result = kNotSupported;
  } else {
    d->format = probe.format;
    if (!IsSideSupported(probe.width) || !IsSideSupported(probe.height)) {
      d->result = kUnsupportedSize;
    } else {
      d->width = static_cast<std::int32_t>(probe.width);
      d->height = static_cast<std::int32_t>(probe.height);
      row->decode(reader, probe, wish, d);
    }
  }
  // A read that failed, or a file that grew, leaves no picture to trust.
  if (reader.error != 0 || reader.grown) {
    d->pixels.clear();
    d->result = reader.error != 0 ? kReadFailed : kSourceChanged;
    return;
  }
  CheckDecodedSize(d);
}

std::uint64_t EstimateSourceMemory(SourceReader& reader) {
  // The probe prints the PNG header lines; the conversion prints them once.
  std::FILE* diagnostics = DiagnosticStream();
  SetDiagnosticStream(nullptr);
  SourceProbe probe;
  const int kind = ProbeSource(reader, &probe);
  SetDiagnosticStream(diagnostics);
  if (kind == kSourceNone) return 0;
  // A window reader holds its window, not the file.
  const std::uint64_t held = reader.whole ? SourceLength(reader) : reader.bytes.size();
  return PeakBytes(probe.width, probe.height, probe.channels, held);
}
