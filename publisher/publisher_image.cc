// The SensorPublisher object image: the application class and its rows.
#include "publisher/sensor_publisher.h"
#include "runtime/object_image.h"

VIZEZ_OBJECT_IMAGE(SensorPublisher,
                   {SensorPublisher::kSubjectControlSelector, &EntryPublisherControl},
                   {SensorPublisher::kSubjectReadySelector, &EntryPublisherReady},
                   {SensorPublisher::kPublishTimerSelector, &EntryPublishTimer});
