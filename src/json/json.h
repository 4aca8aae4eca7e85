#pragma once
// The JSON facility in one include: Value, Reader and Content, Writer, codecs and record tables.
#include "json/codec.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"
