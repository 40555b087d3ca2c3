// Leans on its batch-mate's include of clip_length.h: fine in the batch, broken alone.
bool isLong(ClipLength length) { return length.seconds > 3600; }
