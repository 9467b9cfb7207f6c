#include "convert/source_kinds.h"

#include <string>

#include "convert/job.h"
#include "formats/buffer.h"
#include "formats/diagnostics.h"
#include "formats/signatures.h"

const SourceKind kSourceKinds[] = {
    {kSourcePcx, ProbePcxKind, DecodePcxKind, "pcx"},
    {kSourceBmp, ProbeBmpKind, DecodeBmpKind, "bmp"},
    {kSourcePng, ProbePngKind, DecodePngKind, "png"},
    {kSourceGif, ProbeGifKind, DecodeGifKind, "gif"},
    {kSourceTga, ProbeTgaKind, DecodeTgaKind, "tga"},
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
// result says why not (with the decoder's reason, or the budget's, when it
// gave none).
void CheckDecodedSize(DecodedSource* d, const SourceProbe& probe, std::uint64_t file_bytes,
                      const char* kind) {
  if (d->result != kConverted) return;
  std::uint64_t expected = 0;
  const int channels = d->indexed || d->matched ? 1 : 3;
  if (!PictureBytes(d->width, d->height, channels, &expected) || d->pixels.size() != expected) {
    d->pixels.clear();
    d->result = kDecodeFailed;
    if (d->reason.empty()) {
      // The decoders that give no reason of their own keep to these budgets.
      const std::uint64_t expansion = probe.kind == kSourcePcx ? kPcxExpansion : kBmpExpansion;
      d->reason = EmptyPictureReason(kind, probe.width, probe.height, probe.channels, file_bytes,
                                     expansion);
    }
  }
}

// A short name in capitals for the refusals: "PCX", "BMP" ...
std::string Upper(const char* name) {
  std::string text = name;
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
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
    probe->kind_name = kSourceKinds[i].name;
    if (verdict == kProbeTaken) probe->kind = kSourceKinds[i].kind;
    return probe->kind;
  }
  SourceSeek(reader, 0);
  // No kind read here: the kinds known by their signature are named.
  if (const ForeignKind* foreign = FindForeignKind(probe->first.data(), probe->held)) {
    probe->kind_name = foreign->format;
    probe->reason = foreign->reason;
  }
  return kSourceNone;
}

std::string EmptyPictureReason(const char* kind, std::int64_t width, std::int64_t height,
                               int channels, std::uint64_t file_bytes, std::uint64_t expansion) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  std::uint64_t bytes = 0;
  if (!PictureBytes(width, height, channels, &bytes) ||
      !WithinDecodeBudget(bytes, file_bytes, expansion)) {
    return std::string(kind) + ": a " + size + " picture is more than its " +
           std::to_string(file_bytes) + " bytes could hold";
  }
  return "not enough memory for a " + size + " picture";
}

void DecodeSource(SourceReader& reader, const DecodeWish& wish, DecodedSource* d) {
  SourceProbe probe;
  const SourceKind* row = KindRow(ProbeSource(reader, &probe));
  d->kind_name = probe.kind_name;
  if (probe.verdict == kProbeCut) {
    d->result = kShorterThanHeader;
  } else if (probe.verdict == kProbeRefused) {
    d->result = kNotSupported;
    d->reason = probe.reason;
  } else if (row == nullptr) {
    d->result = kNotSupported;
    d->reason = probe.reason;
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
    d->reason.clear();
    return;
  }
  CheckDecodedSize(d, probe, SourceLength(reader), row != nullptr ? Upper(row->name).c_str() : "");
}

std::uint64_t EstimateSourceMemory(SourceReader& reader) {
  // The probe prints the PNG header lines; the conversion prints them once.
  std::FILE* diagnostics = DiagnosticStream();
  SetDiagnosticStream(nullptr);
  SourceProbe probe;
  const int kind = ProbeSource(reader, &probe);
  SetDiagnosticStream(diagnostics);
  if (kind == kSourceNone) return 0;
  // A window reader holds its window, not the file; a deferred one may come
  // to hold the file.
  const std::uint64_t held =
      reader.whole || reader.deferred ? SourceLength(reader) : reader.bytes.size();
  return PeakBytes(probe.width, probe.height, probe.channels, held);
}
