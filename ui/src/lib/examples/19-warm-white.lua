-- @params: [{"id":"brightness","name":"Brightness","param_type":{"type":"Float","config":{"default":0.8,"min":0,"max":1,"step":0.01}},"automatable":true},{"id":"temperature","name":"Color Temp","param_type":{"type":"Float","config":{"default":0.2,"min":0,"max":1,"step":0.01}},"automatable":true}]
-- Adjustable white with colour temperature

-- The defaults while the slot holds no values; its values replace them on every frame.
param_brightness = param_brightness or 0.8
param_temperature = param_temperature or 0.2

function render()
  for i = 0, led_count - 1 do
    set_led_cct(i, param_brightness, param_temperature)
  end
end
