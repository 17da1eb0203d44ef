/*
 * kiv131 - turns a set of still pictures into one movie (AVI, MPEG-1/2,
 * FLI/FLC, HAV, MP4, MOV, Matroska, WebM, or animated GIF, WebP and PNG).
 *
 * Typical use:
 *
 *     kiv_opt opt;
 *     kiv_init_opt(&opt);
 *     kiv_bpp(&opt, 8);
 *     int rc = kiv_convert_opt("frames/pic*.bmp", "movie.flc", 25.0, &opt);
 *     printf("%s (%s)\n", kiv_get_status_msg(), kiv_get_time_str());
 *
 * All functions run on the calling thread. Conversions started on
 * different threads run at once, each with its own inputs, options,
 * progress callback and report. What the process shares:
 *   - the last status: kiv_get_status_msg, kiv_get_time, kiv_get_time_str
 *     and kiv_report_* describe the conversion that finished last, on
 *     whichever thread; their strings stay valid until the next conversion
 *     finishes (on the thread that read them: until it reads again after
 *     that, so another thread's conversion never frees them mid-read);
 *   - kiv_abort and kiv_cancel, which stop every conversion running;
 *   - the dialog: one kiv_output_dlg at a time per process;
 *   - the removal of unfinished movies when the process gets SIGINT,
 *     SIGTERM or SIGHUP while their handlers are the defaults;
 *   - libav's log, which reaches the report of the conversion whose codec
 *     wrote the line;
 *   - the accounting of memory and open files behind the leak report of a
 *     library built with the diagnostic trace.
 * A conversion or dialog started from inside a running conversion on the
 * same thread (from its progress callback) returns KIV_ERROR (the dialog
 * 0) at once and changes nothing, and so does a second dialog: on the
 * refused call's thread kiv_get_status_msg gives "Error: Another
 * conversion is running." until that thread converts again. Strings are
 * NUL-terminated 8-bit strings and belong to the library. No function ever
 * lets an error escape: failures come back as result codes and status
 * messages.
 */
#ifndef KIV131_H
#define KIV131_H

#ifdef __cplusplus
extern "C" {
#endif

/* Calling convention of every export and of the progress callback. */
#if defined(_WIN32) && !defined(_WIN64)
#define KIV_CALL __stdcall
#else
#define KIV_CALL
#endif

#if defined(_WIN32)
#define KIV_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define KIV_EXPORT __attribute__((visibility("default")))
#else
#define KIV_EXPORT
#endif

/* Marks an option that was not given; the driver then uses its default.
 * Double fields hold the same number as a double. */
#define NOT_SET (-1357902468)

/* Progress callback codes. */
#define KIV_PROGRESS_START (-1)   /* once, current = total = 0 */
#define KIV_PROGRESS_PALETTE (-2) /* before each frame of the palette pass */
#define KIV_PROGRESS_FRAME (-3)   /* before each frame of the writing pass */
#define KIV_PROGRESS_DONE (-4)    /* once at the end, also after errors */

/* Conversion results. */
#define KIV_OK 0
#define KIV_ERROR (-1)
#define KIV_NOTHING_TO_DO (-2)
#define KIV_ABORTED (-3)

typedef void(KIV_CALL kiv_progress_proc)(int code, int current, int total);

/* The options record. Owned by the host; the library reads it during a
 * conversion and writes it only from the settings dialog. Byte layout is
 * fixed: 104 bytes of fields followed by the callback pointer. Channel
 * arrays are red, green, blue. */
#pragma pack(push, 4)
typedef struct kiv_opt {
  int width;                  /*   0: 4..4096, NOT_SET = largest input */
  int height;                 /*   4: 4..4096, NOT_SET = largest input */
  int bpp;                    /*   8: 8, 16 or 24; NOT_SET = 24 */
  int dither;                 /*  12: 1 = dither the 8-bit remap */
  double gamma[3];            /*  16: 0.01..5.0; NOT_SET = 1.0 */
  int brightness[3];          /*  40: -100..100; NOT_SET = 0 */
  int contrast[3];            /*  52: -100..100; NOT_SET = 0 */
  int soften;                 /*  64: 1 = apply */
  int sharpen;                /*  68: 1 = apply */
  int edge_enhance;           /*  72: 1 = apply */
  int avi_codec;              /*  76: FourCC; NOT_SET = "cvid" */
  int avi_quality;            /*  80: 0..100; NOT_SET = codec default */
  int avi_datarate;           /*  84: KB/s, 0 = no limit; at most 2097151 */
  int avi_key_frame_rate;     /*  88: key frame every n frames */
  int hav_codec;              /*  92: 0 = best, 1 = fast; NOT_SET = 1 */
  int mpg_datarate;           /*  96: KB/s; NOT_SET = 600 */
  int save_backwards;         /* 100: non-zero = reverse order */
  kiv_progress_proc* progress_handler; /* 104 */
} kiv_opt;
#pragma pack(pop)

/* Options. Setters clamp as documented; a null record is ignored. */
KIV_EXPORT void KIV_CALL kiv_init_opt(kiv_opt* opt);
KIV_EXPORT void KIV_CALL kiv_width(kiv_opt* opt, int w);
KIV_EXPORT void KIV_CALL kiv_height(kiv_opt* opt, int h);
KIV_EXPORT void KIV_CALL kiv_bpp(kiv_opt* opt, int bpp);
KIV_EXPORT void KIV_CALL kiv_dither(kiv_opt* opt, int on);
KIV_EXPORT void KIV_CALL kiv_gamma(kiv_opt* opt, double red, double green,
                                   double blue);
KIV_EXPORT void KIV_CALL kiv_brightness(kiv_opt* opt, int red, int green,
                                        int blue);
KIV_EXPORT void KIV_CALL kiv_contrast(kiv_opt* opt, int red, int green,
                                      int blue);
KIV_EXPORT void KIV_CALL kiv_soften(kiv_opt* opt, int on);
KIV_EXPORT void KIV_CALL kiv_sharpen(kiv_opt* opt, int on);
KIV_EXPORT void KIV_CALL kiv_edge_enhance(kiv_opt* opt, int on);
KIV_EXPORT void KIV_CALL kiv_avi_codec(kiv_opt* opt, int fourcc);
KIV_EXPORT void KIV_CALL kiv_avi_quality(kiv_opt* opt, int q);
KIV_EXPORT void KIV_CALL kiv_avi_datarate(kiv_opt* opt, int rate);
KIV_EXPORT void KIV_CALL kiv_avi_key_frame_rate(kiv_opt* opt, int n);
KIV_EXPORT void KIV_CALL kiv_hav_codec(kiv_opt* opt, int codec);
KIV_EXPORT void KIV_CALL kiv_mpg_datarate(kiv_opt* opt, int rate);
KIV_EXPORT void KIV_CALL kiv_save_backwards(kiv_opt* opt, int on);
KIV_EXPORT void KIV_CALL kiv_set_progress_handler(kiv_opt* opt,
                                                  kiv_progress_proc* proc);

/* Conversion. masks: file masks separated by ";" (* and ? allowed in the
 * file-name part). The output extension selects the format: .avi, .mpg,
 * .mpeg, .mpe, .m1v, .m2v, .fli, .flc, .hav, and through libavformat .mp4,
 * .m4v, .mov, .mkv, .webm, .webp, .apng, and animated .gif. frame_rate: frames per second,
 * NOT_SET for 15. Returns KIV_OK, KIV_ERROR, KIV_NOTHING_TO_DO or
 * KIV_ABORTED. */
KIV_EXPORT int KIV_CALL kiv_convert(const char* masks, const char* out_name,
                                    double frame_rate);
KIV_EXPORT int KIV_CALL kiv_convert_opt(const char* masks,
                                        const char* out_name,
                                        double frame_rate, kiv_opt* opt);

/* Extended options: settings added after the kiv_opt record was fixed.
 * The first field is the record's size as the host was built with it;
 * kiv_init_options sets it. Fields past that size are taken as their
 * defaults, so hosts built against an older header keep working. New
 * fields are only ever appended. */
#define KIV_ORDER_NAME 0    /* case-insensitive name order (kiv_convert's) */
#define KIV_ORDER_NATURAL 1 /* digit runs by value: n1, n2, ..., n10 */

typedef struct kiv_options {
  unsigned int size;           /*  0: sizeof(kiv_options) */
  int order;                   /*  4: KIV_ORDER_NAME or KIV_ORDER_NATURAL */
  long long max_picture_bytes; /*  8: decoded bytes a picture may need;
                                       NOT_SET = 1 GiB */
  /* The outputs .mp4, .m4v, .mov, .mkv, .webm, .webp, .apng and .gif. */
  int video_codec;       /* 16: KIV_CODEC_*; NOT_SET = KIV_CODEC_DEFAULT */
  int crf;               /* 20: constant quality 0..63, lower is better;
                                NOT_SET = the encoder's default */
  int bit_rate;          /* 24: kbit/s; 0 or NOT_SET = constant quality */
  int key_interval;      /* 28: most frames from one key frame to the next;
                                0 or NOT_SET = the encoder's default */
  int chroma_444;        /* 32: 1 = full colour resolution (4:4:4), which
                                not every player plays; else 4:2:0 */
  int loop_count;        /* 36: .gif, .webp, .apng: times played,
                                0 or NOT_SET = forever */
  int gif_frame_palette; /* 40: 1 = a palette per GIF frame, else one for
                                the whole movie */
  int webp_lossless;     /* 44: 1 = lossless WebP */
  int webp_quality;      /* 48: WebP 0..100: the quality, or for lossless
                                WebP the effort; NOT_SET = 75 */
  /* Pictures of another shape than the frame. */
  int fit;               /* 52: KIV_FIT_*; NOT_SET = KIV_FIT_STRETCH */
  int pad_color;         /* 56: letterbox margins, 0xRRGGBB; NOT_SET = 0
                                (black) */
  /* A soundtrack, for .avi (PCM), .mp4, .m4v, .mov, .mkv (AAC), .webm
   * (Opus), .mpg (MP2) and .hav (PCM); other outputs refuse it. */
  const char* audio_file; /* 64: any WAV, MP3, AAC, FLAC, Ogg...; null or
                                 "" = none. The record holds the host's
                                 pointer: the text must stay valid until
                                 the conversion returns */
  int audio_mode;         /* 72: KIV_AUDIO_TRIM or KIV_AUDIO_HOLD */
  int audio_offset_ms;    /* 76: where in the sound the movie starts */
  int audio_fade_ms;      /* 80: fade-out at the movie's end; 0 = none */
  /* Speed: the threads that load, adjust and encode frames. The movie is
   * the same whatever the number, except where an encoder's own threads
   * change how it splits pictures: MPEG-1/2 and MPEG-4 slices, FFV1
   * slices, H.264, H.265, VP9 and AV1 (each the same again for the same
   * number). */
  int threads;            /* 84: 0 = one per core (the default), 1 = all
                                 the work on the calling thread */
} kiv_options;

/* audio_mode values. */
#define KIV_AUDIO_TRIM 0 /* the sound is cut to the movie's length */
#define KIV_AUDIO_HOLD 1 /* the movie holds its last frame until the
                            sound ends (and the sound is cut if shorter) */

/* fit values. With a kiv_options record that holds `fit`, a width given
 * without a height (or a height without a width) keeps the aspect ratio of
 * the input of most pixels; otherwise the other side is the largest
 * input's, as for kiv_convert_opt. */
#define KIV_FIT_STRETCH 0   /* scaled to the frame, shape or not */
#define KIV_FIT_LETTERBOX 1 /* scaled to fit inside, centred, margins in
                               pad_color */
#define KIV_FIT_CROP 2      /* scaled to fill, the overhang cut off evenly */
#define KIV_FIT_AUTO 3      /* letterbox when the inputs differ in shape
                               (aspect ratios more than 1 % apart), else
                               stretch; the report says when it letterboxes */

/* video_codec values. Not every container holds every codec: .webm takes
 * VP9 and AV1 only, and a codec the container cannot hold is replaced by
 * its default (the report says so). .webp and .apng ignore it. */
#define KIV_CODEC_DEFAULT 0 /* H.264; VP9 for .webm */
#define KIV_CODEC_H264 1
#define KIV_CODEC_H265 2
#define KIV_CODEC_VP9 3
#define KIV_CODEC_AV1 4

KIV_EXPORT void KIV_CALL kiv_init_options(kiv_options* ext);
KIV_EXPORT void KIV_CALL kiv_order(kiv_options* ext, int order);
/* Clamped to 1 MiB .. 1 TiB. */
KIV_EXPORT void KIV_CALL kiv_max_picture_bytes(kiv_options* ext,
                                               long long bytes);
/* Clamped to KIV_CODEC_DEFAULT..KIV_CODEC_AV1 (others: the default). */
KIV_EXPORT void KIV_CALL kiv_video_codec(kiv_options* ext, int codec);
/* Clamped to 0..63. */
KIV_EXPORT void KIV_CALL kiv_crf(kiv_options* ext, int crf);
/* Clamped to 0..1000000 kbit/s. */
KIV_EXPORT void KIV_CALL kiv_bit_rate(kiv_options* ext, int kbits);
/* Clamped to 0..10000 frames. */
KIV_EXPORT void KIV_CALL kiv_key_interval(kiv_options* ext, int frames);
KIV_EXPORT void KIV_CALL kiv_chroma_444(kiv_options* ext, int on);
/* Clamped to 0..65535. */
KIV_EXPORT void KIV_CALL kiv_loop_count(kiv_options* ext, int plays);
KIV_EXPORT void KIV_CALL kiv_gif_frame_palette(kiv_options* ext, int on);
KIV_EXPORT void KIV_CALL kiv_webp_lossless(kiv_options* ext, int on);
/* Clamped to 0..100. */
KIV_EXPORT void KIV_CALL kiv_webp_quality(kiv_options* ext, int quality);
/* KIV_FIT_STRETCH..KIV_FIT_AUTO (others: stretch). */
KIV_EXPORT void KIV_CALL kiv_fit(kiv_options* ext, int fit);
/* 0xRRGGBB, clamped to 0..0xFFFFFF. */
KIV_EXPORT void KIV_CALL kiv_pad_color(kiv_options* ext, int rgb);
/* Keeps the pointer (see audio_file). */
KIV_EXPORT void KIV_CALL kiv_audio_file(kiv_options* ext, const char* path);
/* KIV_AUDIO_TRIM or KIV_AUDIO_HOLD (others: KIV_AUDIO_TRIM). */
KIV_EXPORT void KIV_CALL kiv_audio_mode(kiv_options* ext, int mode);
/* Clamped to 0..86400000 ms. */
KIV_EXPORT void KIV_CALL kiv_audio_offset(kiv_options* ext, int ms);
/* Clamped to 0..86400000 ms. */
KIV_EXPORT void KIV_CALL kiv_audio_fade(kiv_options* ext, int ms);
/* Clamped to 0..256. */
KIV_EXPORT void KIV_CALL kiv_threads(kiv_options* ext, int threads);

/* kiv_convert_opt with extended options; either record may be null
 * (defaults). */
KIV_EXPORT int KIV_CALL kiv_convert_ex(const char* masks,
                                       const char* out_name,
                                       double frame_rate, kiv_opt* opt,
                                       const kiv_options* ext);

/* What the last conversion that finished skipped, repaired or changed, in
 * the order it happened. Entries are "file: reason" for files, plain text
 * for settings the library had to change; they stay valid until the next
 * conversion finishes. kiv_report_text and kiv_report_kind take 0..count-1 and give ""
 * and 0 outside it. */
#define KIV_REPORT_SKIPPED 1  /* an input left out of the movie */
#define KIV_REPORT_REPAIRED 2 /* an input used after a repair */
#define KIV_REPORT_WARNING 3  /* a setting changed, a feature missing */

KIV_EXPORT int KIV_CALL kiv_report_count(void);
KIV_EXPORT int KIV_CALL kiv_report_kind(int n);
KIV_EXPORT const char* KIV_CALL kiv_report_text(int n);

/* Modal settings dialog with live preview. Returns 1 after OK (the edited
 * values are copied into opt), 0 after Cancel or any failure. */
KIV_EXPORT int KIV_CALL kiv_output_dlg(kiv_opt* opt, const char* caption,
                                       const char* masks, int size_editable,
                                       int auto_update);

/* kiv_output_dlg for a known output: out_name's extension (as for
 * kiv_convert; null or unknown: any) limits the depths offered to those
 * its format stores, e.g. 8 bits only for .flc. */
KIV_EXPORT int KIV_CALL kiv_output_dlg_ex(kiv_opt* opt, const char* caption,
                                          const char* masks,
                                          const char* out_name,
                                          int size_editable, int auto_update);

/* kiv_output_dlg_ex with extended options (ext may be null): the preview
 * follows ext's order, fit and pad colour. When ext holds `fit` the dialog
 * offers the fit mode, and OK stores the one shown in ext->fit (what
 * KIV_FIT_AUTO chose, unless changed). */
KIV_EXPORT int KIV_CALL kiv_output_dlg_opt(kiv_opt* opt, kiv_options* ext,
                                           const char* caption,
                                           const char* masks,
                                           const char* out_name,
                                           int size_editable, int auto_update);

/* Status of the last conversion that finished (on any thread); the
 * strings stay valid until the next one finishes. */
KIV_EXPORT double KIV_CALL kiv_get_time(void);          /* seconds */
KIV_EXPORT const char* KIV_CALL kiv_get_time_str(void); /* "12 sec, 345 ms" */
KIV_EXPORT const char* KIV_CALL kiv_get_status_msg(void);

/* Asks every running conversion to stop before its next frame. Frames already
 * written make a valid, shorter movie that replaces the output; when none
 * was written the output stays as it was. Safe in a signal handler. */
KIV_EXPORT void KIV_CALL kiv_abort(void);
/* Like kiv_abort, but keeps nothing: the output stays as it was, whatever
 * was written (for a process asked to end, e.g. by SIGTERM). Safe in a
 * signal handler. */
KIV_EXPORT void KIV_CALL kiv_cancel(void);


/* ---- What files hold, and the frames of movies ----------------------- */

/* Kinds of file (kiv_file_info.kind). */
#define KIV_KIND_NOTHING 0
#define KIV_KIND_PICTURE 1
#define KIV_KIND_SEQUENCE 2 /* a picture file holding several frames */
#define KIV_KIND_MOVIE 3
#define KIV_KIND_SOUND 4

/* An audio stream of a movie read through libavformat. */
typedef struct kiv_audio_stream {
  char codec[32]; /* libavcodec's name, e.g. "aac" */
  int channels;
  int rate;        /* samples per second */
  double duration; /* seconds; 0 when unknown */
} kiv_audio_stream;

#define KIV_MAX_AUDIO_STREAMS 8

/* What the library sees in a file. Set `size` to sizeof(kiv_file_info)
 * before the call; fields past an older caller's size are not written.
 * Texts are NUL-terminated and cut to their arrays. Values a damaged header
 * may hold are passed on as read: a side or rate of 0 or less, or a frame
 * rate outside 0.001..1000000, means unknown. */
typedef struct kiv_file_info {
  int size;                /*   0: sizeof(kiv_file_info) */
  int type;                /*   4: the format's id (see kiv_format_get) */
  int kind;                /*   8: KIV_KIND_* */
  char format[16];         /*  12: the format's name, e.g. "BMP" */
  long long file_size;     /*  32: bytes */
  /* Pictures or video as the library reads them. */
  int video_present;       /*  40 */
  int video_decodable;     /*  44: the library's reader loads this variant */
  int width, height;       /*  48, 52 */
  int bits_per_pixel;      /*  56: as the library loads it */
  int bytes_per_pixel;     /*  60: as stored */
  int frames;              /*  64: 1 for a still picture; 0 unknown */
  double fps;              /*  72 */
  double video_duration;   /*  80: seconds */
  char video_codec[64];    /*  88: "None" unless the format names one */
  /* Sound as stored and as the library delivers it. */
  int audio_present;       /* 152 */
  int audio_decodable;     /* 156 */
  int audio_format_tag;    /* 160: the WAVE format tag as stored (1: PCM) */
  int audio_channels;      /* 164 */
  int audio_rate;          /* 168: samples per second as stored */
  int audio_stored_bits;   /* 172: bits per sample as stored */
  int audio_bits;          /* 176: bits per sample of the PCM delivered */
  int audio_block_align;   /* 180: bytes per sample frame delivered */
  int audio_pcm_rate;      /* 184: samples per second delivered; 0 unknown */
  int audio_pcm_channels;  /* 188: channels delivered */
  long long audio_samples; /* 192: sample frames */
  double audio_duration;   /* 200: seconds */
  char audio_codec[64];    /* 208 */
  /* Movies libavformat takes apart (MP4, MOV, Matroska, WebM, APNG) and
   * animated WebP, described as ffprobe describes them; only when
   * `described` is 1. */
  int described;           /* 272 */
  int movie_decodable;     /* 276: kiv_movie_frames can decode the video */
  char container[64];      /* 280: the demuxer, e.g. "mov,mp4,m4a,3gp,3g2,mj2" */
  char codec[32];          /* 344: e.g. "h264" */
  char profile[32];        /* 376: "" when the codec has none */
  char pixel_format[32];   /* 408: "" when unknown */
  char colour_range[32];   /* 440: libavutil's names; "" when not stated */
  char colour_matrix[32];  /* 472 */
  char colour_primaries[32]; /* 504 */
  char colour_transfer[32];  /* 536 */
  int movie_width, movie_height; /* 568, 572 */
  long long movie_frames;  /* 576: video packets */
  int rate_num, rate_den;  /* 584, 588: the average frame rate; 0/0 unknown */
  double movie_duration;   /* 592: seconds of the video stream */
  long long bit_rate;      /* 600: bits per second; 0 when unknown */
  int loop;                /* 608: WebP plays; 0 forever; -1 elsewhere */
  int audio_streams;       /* 612: entries of `audio` used */
  kiv_audio_stream audio[KIV_MAX_AUDIO_STREAMS]; /* 616 */
} kiv_file_info;

/* Describes the file, found by its name and, when that does not fit, by its
 * content. Returns 1 when the library identified it (it holds pictures or
 * sound), 0 otherwise; info is filled as far as known either way. Safe to
 * call from several threads at once. */
KIV_EXPORT int KIV_CALL kiv_file_info_get(const char* path, kiv_file_info* info);

/* Gets one frame: 8-bit red, green, blue, top row first, width * height * 3
 * bytes valid during the call. Returns 0 to stop. */
typedef int(KIV_CALL kiv_frame_proc)(void* user, int width, int height,
                                     const unsigned char* rgb);

/* Decodes the frames of a movie in order, up to max_frames (all when
 * negative): HAV by the library's own decoder, exactly as written; AVI,
 * MPEG, FLI/FLC, MP4, MOV, Matroska, WebM, GIF and APNG through libavcodec as
 * a player shows them; animated WebP through libwebp. Returns the number of
 * frames handed to proc, or -1 with the reason in error (error_size bytes,
 * NUL-terminated; may be null). Safe to call from several threads at once. */
KIV_EXPORT int KIV_CALL kiv_movie_frames(const char* path, int max_frames,
                                         kiv_frame_proc* proc, void* user,
                                         char* error, int error_size);

/* ---- What this build reads and writes --------------------------------- */

/* kiv_format_desc.flags */
#define KIV_FORMAT_LOADS 1     /* pictures of the format are read */
#define KIV_FORMAT_WRITES 2    /* movies of the format are written */
#define KIV_FORMAT_DESCRIBES 4 /* kiv_file_info_get describes such files */
#define KIV_FORMAT_MULTI 8     /* the format holds several frames */
#define KIV_FORMAT_SOUND 16    /* the format holds sound */

/* Tables of kiv_format_get. */
#define KIV_TABLE_READERS 0 /* formats by what the library reads */
#define KIV_TABLE_WRITERS 1 /* outputs, one row per way of writing them */

typedef struct kiv_format_desc {
  int size;               /*  0: sizeof(kiv_format_desc) */
  int id;                 /*  4: as kiv_file_info.type */
  int flags;              /*  8: KIV_FORMAT_* */
  char name[16];          /* 12: e.g. "MPEG" */
  char description[64];   /* 28 */
  char extensions[64];    /* 92: each with its dot, e.g. ".mpg.mpeg.m1v" */
} kiv_format_desc;

/* Row index of a table; returns 0 past the last row. */
KIV_EXPORT int KIV_CALL kiv_format_get(int table, int index, kiv_format_desc* out);
/* The format id a movie named so is written as, or 0 when the name ends in
 * no extension the library writes. */
KIV_EXPORT int KIV_CALL kiv_output_format(const char* out_name);
/* The output extensions, for messages: ".avi, .mpg, ...". */
KIV_EXPORT const char* KIV_CALL kiv_output_extensions(void);

/* The video compressors installed for AVI output: the FourCC of entry
 * index (0 past the last), and its name in name (name_size bytes). */
KIV_EXPORT unsigned KIV_CALL kiv_avi_codec_get(int index, char* name, int name_size);
/* 1 when AVI output can use the compressor (or it stores frames
 * uncompressed), 0 otherwise. */
KIV_EXPORT int KIV_CALL kiv_avi_codec_usable(unsigned fourcc);
/* Line index of the list of encoders installed for the MP4, MOV, Matroska,
 * WebM, WebP and APNG outputs, e.g. "H.264 (libx264)"; null past the last. */
KIV_EXPORT const char* KIV_CALL kiv_web_encoder_get(int index);

#ifdef __cplusplus
}
#endif

#endif /* KIV131_H */
