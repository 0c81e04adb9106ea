#pragma once

namespace Vostrelle::Quillmere::Presets
{

// The factory content built into the plug-in: read-only resources, each a UTF-8 JSON text followed by one
// zero byte that its size does not count, shared by every instance and never copied.
//
// A resource is named after its source file: blanks and full stops become "_", and everything other than
// ASCII letters, digits and "_" is dropped, so "init.p00tch" is "init_p00tch" and
// "circular-delay-70.p00tch" is "circulardelay70_p00tch".

// The resource's first byte with `size` set to its byte count, or null with `size` 0; `size` is written on
// every call. Only a 32-bit hash of the name is compared: a name that hashes like a resource name finds that
// resource. Null and empty names find nothing. Any thread.
const char* getNamedResource(const char* name, int& size);

// Every resource name in build order, for callers that match names themselves; no terminating entry.
extern const char* const* const resourceNames;
extern const int resourceNameCount;

// A table of named resources as the factory preset list reads it. The embedded table is the one the plug-in
// uses; tests give their own.
struct NamedResourceTable
{
    const char* (*find)(const char* name, int& size) = nullptr;
    const char* const* names = nullptr;
    int nameCount = 0;
};

const NamedResourceTable& embeddedResources();

} // namespace Vostrelle::Quillmere::Presets
