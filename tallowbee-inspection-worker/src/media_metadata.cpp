/*
 * Reads titles, durations, sizes and similar facts from media files, with TagLib for audio tags
 * and libavformat for MP4 and Matroska containers. Both entry points open the file, wrap it in an
 * InspectionReadBudget and give the library callbacks that read through that budget, so the
 * library itself opens nothing. A shared exhausted flag outlives the parsing and decides which
 * reason a failed read reports. Objects are declared in the order file budget, stream or I/O
 * context, parser, and must be destroyed in reverse, since each later one points into an earlier
 * one.
 */
#include "media_metadata.h"

#include <aifffile.h>
#include <apefile.h>
#include <apeproperties.h>
#include <apetag.h>
#include <asffile.h>
#include <asfproperties.h>
#include <fileref.h>
#include <id3v1tag.h>
#include <id3v2tag.h>
#include <infotag.h>
#include <flacfile.h>
#include <flacproperties.h>
#include <mp4file.h>
#include <mp4properties.h>
#include <mp4tag.h>
#include <mpcfile.h>
#include <mpegfile.h>
#include <opusfile.h>
#include <speexfile.h>
#include <tdebuglistener.h>
#include <tiostream.h>
#include <tpropertymap.h>
#include <trueaudiofile.h>
#include <trueaudioproperties.h>
#include <vorbisfile.h>
#include <xiphcomment.h>
#include <wavfile.h>
#include <wavpackfile.h>
#include <wavpackproperties.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <atomic>
#include <climits>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "read_budget.h"

namespace tallowbee::inspection_worker {
namespace {

// The flag is read at the moment of the call, so this must run after the failing step. A file that
// could not be opened has used no budget and therefore comes out as InvalidContent.
MediaMetadata unavailable(MediaKind kind, const std::atomic<bool>& exhausted) {
  return {MediaMetadata::Unavailable{
      kind,
      exhausted.load() ? PreviewUnavailableReason::TooLarge : PreviewUnavailableReason::InvalidContent,
      kMaxWorkerReadBytes}};
}

// The reason for a failed open is dropped here; callers turn the empty result into an unavailable
// answer.
std::optional<platform::ReadableFile> open_for_parsing(std::string_view path) {
  auto file = platform::ReadableFile::open(path);
  if (!file) return std::nullopt;
  return std::move(*file);
}

// ---- the tag reader ----

// Nothing of the tag reader reaches standard error.
class SilentListener : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String&) override {}
};

// The tag reader's view of the file. It is read-only; a refused read looks like the end of
// the file, which the reader treats as damage.
class BudgetStream : public TagLib::IOStream {
 public:
  // Only a reference is kept, so the budget must outlive the stream.
  explicit BudgetStream(InspectionReadBudget& budget) : budget_(budget) {}

  // No name: the format is found from the content alone.
  TagLib::FileName name() const override { return ""; }

  // The tag reader takes a whole tag, or a whole picture, in one block, so a block may be as
  // long as the budget still allows; a length the file claims beyond that allocates nothing
  // more, and asking past the budget is refused as any read is.
  TagLib::ByteVector readBlock(unsigned long length) override {
    if (length == 0) return {};
    // With 100 bytes of budget left and a claimed length of 300, held is 100 and no more than that
    // is allocated.
    const auto held = static_cast<std::size_t>(std::min<std::uint64_t>(length, budget_.remaining()));
    TagLib::ByteVector block(static_cast<unsigned int>(held));
    std::size_t filled = 0;
    // One read may return fewer bytes than asked for, so reading goes on until the block is full,
    // the file ends or a read fails.
    while (filled < held) {
      auto n = budget_.read(block.data() + filled, held - filled);
      if (!n || *n == 0) break;
      filled += *n;
    }
    // Clamping alone would hide from the budget that the parser wanted more. Once the clamped part
    // is full, one extra byte is requested so that the budget meets the overrun itself. If the
    // file ended early, filled stays below held and this is skipped, because that is a plain end
    // of file.
    if (filled == held && held < length) {
      char past;
      static_cast<void>(budget_.read(&past, 1));
    }
    // A short block is how TagLib learns that the data ran out, so the unfilled tail must not be
    // returned as zeros.
    block.resize(static_cast<unsigned int>(filled));
    return block;
  }

  // The interface demands the writing methods; they do nothing, and readOnly tells TagLib not to
  // expect otherwise.
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return true; }
  void truncate(long) override {}

  void seek(long offset, Position from) override {
    const auto origin = from == Beginning ? platform::SeekOrigin::Begin
                        : from == Current ? platform::SeekOrigin::Current
                                          : platform::SeekOrigin::End;
    // The interface has no way to report a failed seek; tell asks the budget for the real position
    // instead of tracking one here.
    static_cast<void>(budget_.seek(offset, origin));
  }

  long tell() const override {
    auto at = budget_.position();
    // On Windows long has 32 bits, so a position past 2,147,483,647 cannot be expressed and
    // becomes -1 rather than a wrapped number.
    return at && *at <= LONG_MAX ? static_cast<long>(*at) : -1;
  }

  long length() override {
    auto size = budget_.length();
    return size && *size <= LONG_MAX ? static_cast<long>(*size) : -1;
  }

 private:
  InspectionReadBudget& budget_;
};

// The tags a file holds, in the order its format lists them, and the one its format counts
// as its own.
struct FileTags {
  // The tags belong to the TagLib file, so these pointers are good only while it lives.
  std::vector<TagLib::Tag*> listed;
  TagLib::Tag* primary = nullptr;
};

// The concrete file type is found by casting, since each format has its own accessors. primary
// stays null when the format's own tag is absent: an MP3 with only APE and ID3v1 tags gives listed
// = {APE, ID3v1} and no primary, and the caller then takes the APE tag.
FileTags tags_of(TagLib::File* file) {
  FileTags tags;
  // Presence is checked apart from the pointer because TagLib can return a valid but empty tag
  // object for a tag the file does not have.
  const auto list = [&](bool present, TagLib::Tag* tag) {
    if (present && tag != nullptr) tags.listed.push_back(tag);
  };
  if (auto* f = dynamic_cast<TagLib::MPEG::File*>(file)) {
    list(f->hasID3v2Tag(), f->ID3v2Tag());
    list(f->hasAPETag(), f->APETag());
    list(f->hasID3v1Tag(), f->ID3v1Tag());
    if (f->hasID3v2Tag()) tags.primary = f->ID3v2Tag();
  } else if (auto* f = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    list(f->hasID3v2Tag(), f->ID3v2Tag());
    list(f->hasInfoTag(), f->InfoTag());
    if (f->hasID3v2Tag()) tags.primary = f->ID3v2Tag();
  } else if (auto* f = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    list(f->hasID3v2Tag(), f->tag());
    if (f->hasID3v2Tag()) tags.primary = f->tag();
  } else if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file)) {
    list(f->hasXiphComment(), f->xiphComment());
    list(f->hasID3v2Tag(), f->ID3v2Tag());
    list(f->hasID3v1Tag(), f->ID3v1Tag());
    if (f->hasXiphComment()) tags.primary = f->xiphComment();
  } else if (dynamic_cast<TagLib::Ogg::Vorbis::File*>(file) ||
             dynamic_cast<TagLib::Ogg::Opus::File*>(file) ||
             dynamic_cast<TagLib::Ogg::Speex::File*>(file)) {
    list(true, file->tag());
    tags.primary = file->tag();
  } else if (auto* f = dynamic_cast<TagLib::APE::File*>(file)) {
    list(f->hasAPETag(), f->APETag());
    list(f->hasID3v1Tag(), f->ID3v1Tag());
    if (f->hasAPETag()) tags.primary = f->APETag();
  } else if (auto* f = dynamic_cast<TagLib::MPC::File*>(file)) {
    list(f->hasAPETag(), f->APETag());
    list(f->hasID3v1Tag(), f->ID3v1Tag());
    if (f->hasAPETag()) tags.primary = f->APETag();
  } else if (auto* f = dynamic_cast<TagLib::WavPack::File*>(file)) {
    list(f->hasAPETag(), f->APETag());
    list(f->hasID3v1Tag(), f->ID3v1Tag());
    if (f->hasAPETag()) tags.primary = f->APETag();
  } else if (auto* f = dynamic_cast<TagLib::MP4::File*>(file)) {
    list(f->hasMP4Tag(), f->tag());
    if (f->hasMP4Tag()) tags.primary = f->tag();
  } else {
    // Formats without a branch above offer just the generic tag, with no presence test, so an
    // empty one is treated as absent.
    list(file->tag() != nullptr && !file->tag()->isEmpty(), file->tag());
  }
  return tags;
}

// Of several values under one key the first is taken, as UTF-8. A present but empty value still
// counts as found.
std::optional<std::string> first_text(const TagLib::PropertyMap& items, const char* key) {
  const auto found = items.find(key);
  if (found == items.end() || found->second.isEmpty()) return std::nullopt;
  return found->second.front().to8Bit(true);
}

// The common AudioProperties base has no bit depth, so the concrete type is needed. Formats not
// listed, such as MPEG audio, give no value.
std::optional<int> bits_per_sample(TagLib::AudioProperties* properties) {
  if (auto* p = dynamic_cast<TagLib::RIFF::WAV::Properties*>(properties)) return p->bitsPerSample();
  if (auto* p = dynamic_cast<TagLib::RIFF::AIFF::Properties*>(properties)) return p->bitsPerSample();
  if (auto* p = dynamic_cast<TagLib::FLAC::Properties*>(properties)) return p->bitsPerSample();
  if (auto* p = dynamic_cast<TagLib::APE::Properties*>(properties)) return p->bitsPerSample();
  if (auto* p = dynamic_cast<TagLib::WavPack::Properties*>(properties)) return p->bitsPerSample();
  if (auto* p = dynamic_cast<TagLib::MP4::Properties*>(properties)) return p->bitsPerSample();
  if (auto* p = dynamic_cast<TagLib::ASF::Properties*>(properties)) return p->bitsPerSample();
  if (auto* p = dynamic_cast<TagLib::TrueAudio::Properties*>(properties)) return p->bitsPerSample();
  return std::nullopt;
}

template <class T>
std::optional<T> positive(std::optional<int> value) {
  // TagLib uses zero for unknown numbers, so zero and below become absent. A value too wide for T
  // is dropped rather than cut: 256 channels in a uint8_t would otherwise read as 0. The sign test
  // comes first because the cast would turn a negative number into a huge one.
  if (!value || *value <= 0 ||
      static_cast<unsigned long long>(*value) > std::numeric_limits<T>::max()) {
    return std::nullopt;
  }
  return static_cast<T>(*value);
}

// ---- the container parser ----

int read_packet(void* opaque, std::uint8_t* buffer, int size) {
  auto* budget = static_cast<InspectionReadBudget*>(opaque);
  auto n = budget->read(buffer, static_cast<std::size_t>(size));
  if (!n) return AVERROR(EIO);
  // libavformat expects AVERROR_EOF at the end of the data, not a count of zero.
  if (*n == 0) return AVERROR_EOF;
  return static_cast<int>(*n);
}

std::int64_t seek_packet(void* opaque, std::int64_t offset, int whence) {
  auto* budget = static_cast<InspectionReadBudget*>(opaque);
  // AVSEEK_SIZE is a question about the total size, not a move, so it is answered before the
  // origin is looked at and the position stays put.
  if (whence & AVSEEK_SIZE) {
    auto size = budget->length();
    return size && *size <= INT64_MAX ? static_cast<std::int64_t>(*size) : AVERROR(EIO);
  }
  platform::SeekOrigin origin;
  // AVSEEK_FORCE is only a hint that may be combined with the origin; it is masked off so that the
  // switch sees the plain value.
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: origin = platform::SeekOrigin::Begin; break;
    case SEEK_CUR: origin = platform::SeekOrigin::Current; break;
    case SEEK_END: origin = platform::SeekOrigin::End; break;
    default: return AVERROR(EINVAL);
  }
  auto at = budget->seek(offset, origin);
  return at && *at <= INT64_MAX ? static_cast<std::int64_t>(*at) : AVERROR(EINVAL);
}

// A container never opens a second source: no reference in a file reaches another file or
// the network.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// The demuxers of the MP4 and Matroska families, the containers the track list names.
constexpr const char* kTrackContainers = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm";

struct IoContextFree {
  void operator()(AVIOContext* io) const {
    // libavformat may replace the buffer it was given, so the one to free is the context's current
    // buffer, not the pointer first allocated. avio_context_free leaves the buffer alone, hence
    // the separate step before it.
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

struct FormatContextClose {
  // With custom I/O, closing the input does not free pb; that remains the job of IoContextFree.
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};

// The text is copied because the dictionary owns it and goes away with the format context.
std::optional<std::string> text_entry(const AVDictionary* metadata, const char* key) {
  const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
  if (entry == nullptr || entry->value == nullptr) return std::nullopt;
  return std::string(entry->value);
}

std::optional<std::uint32_t> dimension(int value) {
  if (value <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// The MP4 family's parser leaves the size of these to their decoder, which reads it from the
// stream's own header.
bool size_left_to_decoder(const AVCodecParameters& codec) {
  return codec.codec_type == AVMEDIA_TYPE_VIDEO && (codec.width <= 0 || codec.height <= 0) &&
         (codec.codec_id == AV_CODEC_ID_MPEG4 || codec.codec_id == AV_CODEC_ID_H263 ||
          codec.codec_id == AV_CODEC_ID_H261);
}

// Reads the first video stream's header for its size when the container left it out: only
// the decoders of those formats may run, on that stream alone, within the read budget.
void find_size_from_stream(AVFormatContext& format) {
  bool wanted = false;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    AVStream* stream = format.streams[i];
    // The first stream lacking its size is kept and all others are discarded, including a later
    // one that also lacks it. With audio at 0 and an unsized MPEG-4 video at 1, only stream 1 is
    // kept for probing.
    if (!wanted && size_left_to_decoder(*stream->codecpar)) {
      wanted = true;
    } else {
      stream->discard = AVDISCARD_ALL;
    }
  }
  if (!wanted) return;
  // The format context owns this string and frees it on closing, so the old one is released first
  // and the new one comes from FFmpeg's allocator.
  av_freep(&format.codec_whitelist);
  format.codec_whitelist = av_strdup("mpeg4,h263,h261");
  // A null whitelist means no restriction to FFmpeg, so a failed copy must stop here; going on
  // would let any decoder run.
  if (format.codec_whitelist == nullptr) return;
  // A failure leaves the size unknown; everything else is known already.
  static_cast<void>(avformat_find_stream_info(&format, nullptr));
}

}  // namespace

MediaMetadata read_audio_metadata(std::string_view path) {
  auto exhausted = std::make_shared<std::atomic<bool>>(false);
  // TagLib keeps the bare pointer after this call returns, so the listener has to be static.
  static SilentListener listener;
  TagLib::setDebugListener(&listener);
  auto file = open_for_parsing(path);
  if (!file) return unavailable(MediaKind::Audio, *exhausted);
  InspectionReadBudget budget(std::move(*file), exhausted);
  BudgetStream stream(budget);
  try {
    const TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Average);
    // A valid file is answered with whatever was read; the exhausted flag matters only on the
    // failing paths.
    if (ref.isNull() || !ref.file()->isValid()) return unavailable(MediaKind::Audio, *exhausted);
    TagLib::File* parsed = ref.file();
    MediaMetadata::Audio audio;
    if (TagLib::AudioProperties* properties = parsed->audioProperties()) {
      audio.duration_millis = positive<std::uint64_t>(properties->lengthInMilliseconds());
      audio.overall_bitrate_kbps = positive<std::uint32_t>(properties->bitrate());
      audio.sample_rate_hz = positive<std::uint32_t>(properties->sampleRate());
      audio.bit_depth = positive<std::uint8_t>(bits_per_sample(properties));
      audio.channels = positive<std::uint8_t>(properties->channels());
    }
    const FileTags tags = tags_of(parsed);
    // One tag supplies all three texts. If the primary tag has no album, the field stays empty
    // even when another tag in the file has one.
    TagLib::Tag* chosen = tags.primary != nullptr ? tags.primary
                          : tags.listed.empty()   ? nullptr
                                                  : tags.listed.front();
    if (chosen != nullptr) {
      const TagLib::PropertyMap items = chosen->properties();
      audio.title = first_text(items, "TITLE");
      audio.artist = first_text(items, "ARTIST");
      audio.album = first_text(items, "ALBUM");
    }
    return {std::move(audio)};
  } catch (const std::exception&) {
    // An exception may stem from a read the budget refused, so the flag still chooses the reason
    // here.
    return unavailable(MediaKind::Audio, *exhausted);
  }
}

MediaMetadata read_track_metadata(std::string_view path, MediaKind media_kind) {
  auto exhausted = std::make_shared<std::atomic<bool>>(false);
  // This setting is global to the process and comes before parsing, so that FFmpeg prints nothing
  // to standard error.
  av_log_set_level(AV_LOG_QUIET);
  auto file = open_for_parsing(path);
  if (!file) return unavailable(media_kind, *exhausted);
  InspectionReadBudget budget(std::move(*file), exhausted);

  constexpr int kIoBufferBytes = 64 * 1024;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return unavailable(media_kind, *exhausted);
  // From here the context owns the buffer. The write callback is null and the write flag 0, making
  // the context read-only.
  std::unique_ptr<AVIOContext, IoContextFree> io(
      avio_alloc_context(buffer, kIoBufferBytes, 0, &budget, read_packet, nullptr, seek_packet));
  // Without a context nothing owns the buffer yet, so it is freed by hand.
  if (!io) {
    av_free(buffer);
    return unavailable(media_kind, *exhausted);
  }
  AVFormatContext* opening = avformat_alloc_context();
  if (opening == nullptr) return unavailable(media_kind, *exhausted);
  // pb must be set before the open call, which then reads through the budget; no file name is
  // passed, so the format is probed from the content.
  opening->pb = io.get();
  opening->flags |= AVFMT_FLAG_CUSTOM_IO;
  opening->format_whitelist = av_strdup(kTrackContainers);
  opening->io_open = refuse_nested_open;
  // On failure the context is freed and set to null.
  if (avformat_open_input(&opening, nullptr, nullptr, nullptr) < 0) {
    return unavailable(media_kind, *exhausted);
  }
  // Declared after io, so it is closed first, while the I/O context it points to still exists.
  const std::unique_ptr<AVFormatContext, FormatContextClose> format(opening);

  std::optional<std::uint64_t> duration;
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    // FFmpeg counts the duration in microseconds: 1,500,000 becomes 1500 ms, while 999 would
    // become 0 and is left unknown instead.
    const auto millis = static_cast<std::uint64_t>(format->duration) / 1000;
    if (millis > 0) duration = millis;
  }
  std::optional<std::string> author = text_entry(format->metadata, "artist");
  // The second key is tried only if the first is absent; an empty artist entry still wins.
  if (!author) author = text_entry(format->metadata, "author");

  // Audio leaves before the size search, so no decoder is opened for it.
  if (media_kind == MediaKind::Audio) {
    MediaMetadata::Audio audio;
    audio.duration_millis = duration;
    audio.artist = std::move(author);
    return {std::move(audio)};
  }
  MediaMetadata::Video video;
  video.duration_millis = duration;
  // This has to precede the loop, which reads the sizes it may fill in.
  find_size_from_stream(*format);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* codec = format->streams[i]->codecpar;
    if (codec->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    video.width_pixels = dimension(codec->width);
    video.height_pixels = dimension(codec->height);
    // The first video stream settles the answer, even if its size stayed unknown.
    break;
  }
  video.author = std::move(author);
  return {std::move(video)};
}

}  // namespace tallowbee::inspection_worker
